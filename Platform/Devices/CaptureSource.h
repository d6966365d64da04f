// The media source of one capture device (what IMFActivate::ActivateObject
// gives for a device). The source reader reaches the device through
// ICaptureSource. Shutdown stops the device; later reads fail with
// MF_E_SHUTDOWN.
#pragma once

#include <memory>
#include <mutex>

#include "Platform/Devices/CaptureDevice.h"
#include "Platform/Media/SourceReader.h"

struct ICaptureSource : IMFMediaSource {
    using Parent = IMFMediaSource;
    static constexpr GUID kIid{0x5D6B1C3A, 0x77E0, 0x4F5B, {0x9A, 0x61, 0x2B, 0x3C, 0x8E, 0x41, 0xD0, 0x17}};

    // Null after Shutdown.
    virtual CaptureDevice* Device() = 0;

protected:
    ~ICaptureSource() = default;
};

// Touched by the owner's thread (Shutdown) and the reader's thread (Device).
class CaptureSource final : public ComBase<ICaptureSource> {
public:
    explicit CaptureSource(std::unique_ptr<CaptureDevice> device);

    HRESULT Shutdown() override;
    CaptureDevice* Device() override;

private:
    ~CaptureSource() override;

    std::mutex mutex_;
    std::unique_ptr<CaptureDevice> device_;
    bool shutDown_ = false;
};
