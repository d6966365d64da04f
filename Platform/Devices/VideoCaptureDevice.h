// A camera (VideoCapture) as the source reader drives it: its formats as
// native media types (row pitch, frame size and pixel aspect included), its
// frames as samples (zero-copy views of the device's memory, or pooled
// samples it wrote into), its loss as MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED.
// Threads as CaptureDevice.
#pragma once

#include "Platform/Devices/NativeCaptureDevice.h"
#include "Platform/Native/VideoCapture.h"

class VideoCaptureDevice final : public NativeCaptureDevice<VideoCapture> {
public:
    // Frames in the rings and the encoder, plus the one being read.
    static constexpr size_t kPoolCapacity = 8;

    explicit VideoCaptureDevice(std::unique_ptr<VideoCapture> capture);

    bool IsVideo() const override { return true; }
};
