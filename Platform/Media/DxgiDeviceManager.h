// The device manager the asynchronous encoder path hands to hardware
// encoders: holds the device (on Linux, a DRM render node) that ResetDevice
// assigned, checked against the manager's reset token. Thread-safe: one mutex.
#pragma once

#include <mutex>

#include "Platform/Media/Direct3D.h"

class DxgiDeviceManager final : public ComBase<IMFDXGIDeviceManager> {
public:
    explicit DxgiDeviceManager(UINT32 resetToken) : resetToken_(resetToken) {}

    // The provider's manager creation: a new token for every manager.
    static HRESULT Create(UINT32* resetToken, IMFDXGIDeviceManager** manager);

    // E_INVALIDARG for a null device or a wrong token; E_NOINTERFACE when it is no D3D11 device.
    HRESULT ResetDevice(IUnknown* device, UINT32 resetToken) override;
    ComPtr<ID3D11Device> Device();

private:
    const UINT32 resetToken_;
    std::mutex mutex_;
    ComPtr<ID3D11Device> device_;
};
