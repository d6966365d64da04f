// The formats of the built-in test devices, parsed from NUV_TEST_CAMERA
// ("WxH@FPS[:FOURCC]", FOURCC NV12, I420, YUY2 or MJPG, kept as the V4L2
// pixel format NV12, YU12, YUYV or MJPG) and
// NUV_TEST_MICROPHONE ("RATExCHANNELS"). Pure functions. syncMarks comes
// from NUV_TEST_SYNC_MARKS=1: a white frame and a beep at every whole second.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <optional>
#include <string>

struct TestCameraFormat {
    uint32_t width = 1280;
    uint32_t height = 720;
    uint32_t fps = 30;
    uint32_t fourcc = V4L2_PIX_FMT_NV12;
    bool syncMarks = false;
};

struct TestMicrophoneFormat {
    uint32_t sampleRate = 48000;
    uint32_t channels = 2;
    bool syncMarks = false;
};

class TestDeviceFormat {
public:
    static constexpr uint32_t kMaxFps = 240;

    // Even sizes from 96x64 to 7680x4320 (the frame number needs room),
    // 1 to 240 frames per second.
    static std::optional<TestCameraFormat> ParseCamera(const std::string& text);
    // 8000 to 192000 Hz, 1 to 8 channels.
    static std::optional<TestMicrophoneFormat> ParseMicrophone(const std::string& text);
};
