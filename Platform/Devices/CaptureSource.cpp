/*
 * Keeps one capture device behind a mutex and stops handing it out after Shutdown().
 */
#include "Platform/Devices/CaptureSource.h"

CaptureSource::CaptureSource(std::unique_ptr<CaptureDevice> device) : device_(std::move(device)) {}

CaptureSource::~CaptureSource() {
    if (device_) device_->Stop();
}

HRESULT CaptureSource::Shutdown() {
    std::lock_guard lock(mutex_);
    if (shutDown_) return MF_E_SHUTDOWN;
    shutDown_ = true;
    // Stopped but not destroyed, so a pointer from Device() lives as long as this source.
    if (device_) device_->Stop();
    return S_OK;
}

CaptureDevice* CaptureSource::Device() {
    std::lock_guard lock(mutex_);
    return shutDown_ ? nullptr : device_.get();
}
