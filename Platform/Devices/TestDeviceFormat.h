// The formats of the built-in test devices, parsed from NUV_TEST_CAMERA
// ("WxH@FPS[:FOURCC]", FOURCC NV12, I420, YUY2 or MJPG) and
// NUV_TEST_MICROPHONE ("RATExCHANNELS"). Pure functions. syncMarks comes
// from NUV_TEST_SYNC_MARKS=1: a white frame and a beep at every whole second.
#pragma once

#include <optional>
#include <string>

#include "Platform/Media/MfGuids.h"

struct TestCameraFormat {
    UINT32 width = 1280;
    UINT32 height = 720;
    UINT32 fps = 30;
    GUID subtype = MFVideoFormat_NV12;
    bool syncMarks = false;
};

struct TestMicrophoneFormat {
    UINT32 sampleRate = 48000;
    UINT32 channels = 2;
    bool syncMarks = false;
};

class TestDeviceFormat {
public:
    // Even sizes from 96x64 to 7680x4320 (the frame number needs room),
    // 1 to 240 frames per second.
    static std::optional<TestCameraFormat> ParseCamera(const std::string& text);
    // 8000 to 192000 Hz, 1 to 8 channels.
    static std::optional<TestMicrophoneFormat> ParseMicrophone(const std::string& text);
};
