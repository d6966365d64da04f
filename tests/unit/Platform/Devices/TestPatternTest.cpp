/*
 * Checks that a frame number drawn into a rendered test picture can be read back from its luma,
 * and that the picture changes between frames. LumaOf brings each layout down to a plain luma
 * plane, so one reader serves planar and packed formats.
 */
#include "Platform/Devices/TestPattern.h"

#include <gtest/gtest.h>

#include <vector>

#include "Platform/Devices/DeviceMediaTypes.h"

namespace {

// Luma of a rendered frame in a plane of its own, whatever the layout.
std::vector<uint8_t> LumaOf(REFGUID subtype, const std::vector<uint8_t>& frame, uint32_t width, uint32_t height) {
    std::vector<uint8_t> luma(size_t{width} * height);
    const bool packed = subtype == MFVideoFormat_YUY2;
    // YUY2 stores luma in every second byte, starting with the first. In NV12 and I420 the luma
    // plane opens the frame and is copied as it stands.
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = frame[packed ? 2 * i : i];
    return luma;
}

TEST(TestPatternTest, FrameNumberReadsBackInEveryLayout) {
    const GUID subtypes[] = {MFVideoFormat_NV12, MFVideoFormat_I420, MFVideoFormat_YUY2};
    // The last size is not a multiple of 4 in either direction, which would expose a layout that
    // relies on rounder dimensions.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1280, 720}, {96, 64}, {642, 482}};
    const uint64_t numbers[] = {0, 1, 89, 0xABCDEF};
    for (const GUID& subtype : subtypes) {
        for (auto [width, height] : sizes) {
            std::vector<uint8_t> frame(*DeviceMediaTypes::RawFrameBytes(subtype, width, height));
            // The same buffer is rendered over for each number, so marks left from the previous
            // one would spoil the reading.
            for (uint64_t number : numbers) {
                SCOPED_TRACE(testing::Message()
                             << GuidToString(subtype) << " " << width << "x" << height << " #" << number);
                TestPattern::Render(subtype, width, height, number, frame.data());
                const auto luma = LumaOf(subtype, frame, width, height);
                // The extracted plane has no padding, so its stride equals the width.
                EXPECT_EQ(TestPattern::ReadFrameNumber(luma.data(), width, width, height), number);
            }
        }
    }
}

TEST(TestPatternTest, PictureMovesFromFrameToFrame) {
    std::vector<uint8_t> first(*DeviceMediaTypes::RawFrameBytes(MFVideoFormat_NV12, 320, 240));
    std::vector<uint8_t> second(first.size());
    TestPattern::Render(MFVideoFormat_NV12, 320, 240, 10, first.data());
    TestPattern::Render(MFVideoFormat_NV12, 320, 240, 11, second.data());
    // Below the number band the picture itself differs.
    const size_t bandEnd = 320 * 40;
    EXPECT_FALSE(std::equal(first.begin() + bandEnd, first.begin() + 320 * 240, second.begin() + bandEnd));
}

}  // namespace
