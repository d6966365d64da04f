// A camera (VideoCapture) as the source reader drives it: its formats as
// native media types, its frames as samples (zero-copy views of the
// device's memory, or pooled samples it wrote into), its loss as
// MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED. Threads as CaptureDevice.
#pragma once

#include <memory>
#include <vector>

#include "Platform/Devices/CaptureDevice.h"
#include "Platform/Devices/CaptureSamples.h"
#include "Platform/Native/VideoCapture.h"

class VideoCaptureDevice final : public CaptureDevice {
public:
    // Frames in the rings and the encoder, plus the one being read.
    static constexpr size_t kPoolCapacity = 8;

    explicit VideoCaptureDevice(std::unique_ptr<VideoCapture> capture);

    bool IsVideo() const override { return true; }
    const std::vector<ComPtr<IMFMediaType>>& NativeTypes() const override { return types_; }
    HRESULT SelectNativeType(size_t index) override;
    HRESULT Read(int timeoutMs, CapturedSample* out) override;
    void Stop() override { capture_->Stop(); }

private:
    std::unique_ptr<VideoCapture> capture_;
    std::vector<ComPtr<IMFMediaType>> types_;
    std::vector<size_t> formatOf_;  // the capture's format index of each type
    CaptureSamples samples_{kPoolCapacity};
};
