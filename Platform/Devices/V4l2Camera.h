// A V4L2 camera: native types from its enumeration, mmap streaming started
// on the first Read after a type was chosen. Single-planar capture devices
// and multi-planar ones (formats in one plane) are taken. Samples are stamped
// with the buffer's capture time on CLOCK_MONOTONIC in 100-ns units. Reader's thread; Stop may come
// from the owner's thread while no Read runs (the reader serialises them).
#pragma once

#include <memory>
#include <string>

#include "Platform/Devices/CaptureDevice.h"
#include "Platform/Devices/V4l2Stream.h"

class V4l2Camera final : public CaptureDevice {
public:
    static constexpr uint32_t kBufferCount = 8;

    // Null when the device cannot be opened, is no video capture device or
    // offers no format we can use.
    static std::unique_ptr<V4l2Camera> Open(std::shared_ptr<V4l2Api> api, const std::string& path);
    ~V4l2Camera() override;

    // The driver's card name.
    const std::string& CardName() const { return cardName_; }
    bool IsVideo() const override { return true; }
    const std::vector<ComPtr<IMFMediaType>>& NativeTypes() const override { return types_; }
    HRESULT SelectNativeType(size_t index) override;
    HRESULT Read(int timeoutMs, CapturedSample* out) override;
    void Stop() override;

private:
    V4l2Camera(std::shared_ptr<V4l2Handle> device, uint32_t bufferType, std::string path, std::string cardName,
               std::vector<ComPtr<IMFMediaType>> types);
    HRESULT StartStreaming();

    std::shared_ptr<V4l2Handle> device_;
    uint32_t bufferType_;
    std::string path_;
    std::string cardName_;
    std::vector<ComPtr<IMFMediaType>> types_;
    size_t selected_ = 0;
    std::shared_ptr<V4l2Stream> stream_;
    bool failed_ = false;
};
