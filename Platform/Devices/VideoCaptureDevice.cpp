#include "Platform/Devices/VideoCaptureDevice.h"

#include "Platform/Devices/DeviceMediaTypes.h"

VideoCaptureDevice::VideoCaptureDevice(std::unique_ptr<VideoCapture> capture) : capture_(std::move(capture)) {
    const auto& formats = capture_->Formats();
    for (size_t i = 0; i < formats.size(); ++i) {
        auto type = DeviceMediaTypes::Video(formats[i]);
        if (!type) continue;
        types_.push_back(std::move(type));
        formatOf_.push_back(i);
    }
}

HRESULT VideoCaptureDevice::SelectNativeType(size_t index) {
    return index < types_.size() && capture_->Select(formatOf_[index]) ? S_OK : MF_E_INVALIDMEDIATYPE;
}

HRESULT VideoCaptureDevice::Read(int timeoutMs, CapturedSample* out) {
    CaptureResult result = capture_->Read(timeoutMs, samples_);
    return samples_.Deliver(result, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED, out);
}
