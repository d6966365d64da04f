/*
 * Renders pattern frames and checks that the frame number drawn into them can be read back in each
 * tested layout and size, and that the picture changes between neighbouring frames. Reading works
 * on luma alone, so a helper first extracts that plane.
 */
#include "Platform/Native/TestPattern.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "Platform/Native/CaptureFourcc.h"

namespace {

// Luma of a rendered frame in a plane of its own, whatever the layout.
std::vector<uint8_t> LumaOf(uint32_t fourcc, const std::vector<uint8_t>& frame, uint32_t width, uint32_t height) {
    std::vector<uint8_t> luma(size_t{width} * height);
    const bool packed = fourcc == V4L2_PIX_FMT_YUYV;
    // YUYV has a luma byte at every even position, so pixel i is at byte 2 * i; the 4:2:0 layouts
    // start with the whole luma plane.
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = frame[packed ? 2 * i : i];
    return luma;
}

TEST(TestPatternTest, FrameNumberReadsBackInEveryLayout) {
    const uint32_t fourccs[] = {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420, V4L2_PIX_FMT_YUYV};
    // 642x482 halves to an odd chroma size of 321x241 and is no multiple of 16.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1280, 720}, {96, 64}, {642, 482}};
    // 0xABCDEF needs 24 bits, so high bits of the number are checked too.
    const uint64_t numbers[] = {0, 1, 89, 0xABCDEF};
    for (const uint32_t fourcc : fourccs) {
        for (auto [width, height] : sizes) {
            std::vector<uint8_t> frame(*CaptureFourcc::PackedFrameBytes(fourcc, width, height));
            for (uint64_t number : numbers) {
                SCOPED_TRACE(testing::Message() << std::string(reinterpret_cast<const char*>(&fourcc), 4) << " "
                                                << width << "x" << height << " #" << number);
                TestPattern::Render(fourcc, width, height, number, frame.data());
                const auto luma = LumaOf(fourcc, frame, width, height);
                EXPECT_EQ(TestPattern::ReadFrameNumber(luma.data(), width, width, height), number);
            }
        }
    }
}

TEST(TestPatternTest, PictureMovesFromFrameToFrame) {
    std::vector<uint8_t> first(*CaptureFourcc::PackedFrameBytes(V4L2_PIX_FMT_NV12, 320, 240));
    std::vector<uint8_t> second(first.size());
    TestPattern::Render(V4L2_PIX_FMT_NV12, 320, 240, 10, first.data());
    TestPattern::Render(V4L2_PIX_FMT_NV12, 320, 240, 11, second.data());
    // Below the number band the picture itself differs.
    const size_t bandEnd = 320 * 40;
    // Compares luma rows 40 to 239 only; the drawn numbers 10 and 11 would make the frames differ
    // in any case.
    EXPECT_FALSE(std::equal(first.begin() + bandEnd, first.begin() + 320 * 240, second.begin() + bandEnd));
}

}  // namespace
