#include "Platform/Devices/TestCamera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Devices/DeviceMediaTypes.h"
#include "Platform/Devices/TestPattern.h"
#include "tests/support/SampleBytes.h"

namespace {

std::vector<uint8_t> Read(TestCamera& camera) {
    for (;;) {
        CapturedSample captured;
        EXPECT_EQ(camera.Read(200, &captured), S_OK);
        if (captured.sample) return SampleBytes(captured.sample.Get());
    }
}

TEST(TestCameraTest, LoopsARawClip) {
    const TestCameraFormat format{96, 64, 120, MFVideoFormat_I420};
    const DWORD frameBytes = *DeviceMediaTypes::RawFrameBytes(format.subtype, 96, 64);
    const std::string path = (std::filesystem::temp_directory_path() / ("nuvclip" + std::to_string(::getpid()))).string();
    {
        // Three frames of the pattern, numbered 100, 101, 102, plus a torn tail.
        std::ofstream out(path, std::ios::binary);
        std::vector<uint8_t> frame(frameBytes);
        for (int i = 0; i < 3; ++i) {
            TestPattern::Render(format.subtype, 96, 64, 100 + i, frame.data());
            out.write(reinterpret_cast<const char*>(frame.data()), frameBytes);
        }
        out.write("tail", 4);
    }
    TestCamera camera(format, path, 0);
    std::vector<uint32_t> numbers;
    for (int i = 0; i < 5; ++i) numbers.push_back(TestPattern::ReadFrameNumber(Read(camera).data(), 96, 96, 64));
    std::filesystem::remove(path);
    // Late reads may skip a frame, but every frame comes from the clip in order.
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_GE(numbers[i], 100u);
        EXPECT_LE(numbers[i], 102u);
    }
    EXPECT_EQ(numbers[0], 100u);
}

TEST(TestCameraTest, MissingClipFailsTheRead) {
    TestCamera camera({96, 64, 120, MFVideoFormat_NV12}, "/nonexistent/clip.yuv", 0);
    HRESULT hr = S_OK;
    for (int i = 0; i < 10 && hr == S_OK; ++i) {
        CapturedSample captured;
        hr = camera.Read(200, &captured);
        EXPECT_FALSE(captured.sample);
    }
    EXPECT_TRUE(FAILED(hr));
}

}  // namespace
