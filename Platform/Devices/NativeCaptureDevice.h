// What VideoCaptureDevice and AudioCaptureDevice share: a native capture
// device (VideoCapture or AudioCapture) driven as a CaptureDevice. The
// derived adapter offers a media type for each format it maps; reads become
// samples through CaptureSamples, the device's loss the adapter's `lost`
// code. Threads as CaptureDevice.
#pragma once

#include <memory>
#include <vector>

#include "Platform/Devices/CaptureDevice.h"
#include "Platform/Devices/CaptureSamples.h"

template <class Capture>
class NativeCaptureDevice : public CaptureDevice {
public:
    const std::vector<ComPtr<IMFMediaType>>& NativeTypes() const override { return types_; }
    HRESULT SelectNativeType(size_t index) override {
        return index < types_.size() && capture_->Select(formatOf_[index]) ? S_OK : MF_E_INVALIDMEDIATYPE;
    }
    HRESULT Read(int timeoutMs, CapturedSample* out) override {
        CaptureResult result = capture_->Read(timeoutMs, samples_);
        return samples_.Deliver(result, lost_, out);
    }
    void Stop() override { capture_->Stop(); }

protected:
    NativeCaptureDevice(std::unique_ptr<Capture> capture, HRESULT lost, size_t poolCapacity)
        : capture_(std::move(capture)), lost_(lost), samples_(poolCapacity) {}

    const Capture& Device() const { return *capture_; }
    // Offers `type` for the capture's format `formatIndex`; null types are left out.
    void Offer(size_t formatIndex, ComPtr<IMFMediaType> type) {
        if (!type) return;
        types_.push_back(std::move(type));
        formatOf_.push_back(formatIndex);
    }

private:
    std::unique_ptr<Capture> capture_;
    HRESULT lost_;
    std::vector<ComPtr<IMFMediaType>> types_;
    std::vector<size_t> formatOf_;  // the capture's format index of each type
    CaptureSamples samples_;
};
