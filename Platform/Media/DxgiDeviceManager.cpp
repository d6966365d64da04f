/*
 * Hands out device managers with distinct reset tokens; ResetDevice replaces the held D3D11 device
 * and Device returns a new reference to it, both under one mutex.
 */
#include "Platform/Media/DxgiDeviceManager.h"

#include <atomic>

HRESULT DxgiDeviceManager::Create(UINT32* resetToken, IMFDXGIDeviceManager** manager) {
    static std::atomic<UINT32> nextToken{0x5EED0001};
    *resetToken = nextToken.fetch_add(1);
    *manager = MakeComObject<DxgiDeviceManager>(*resetToken).Detach();
    return S_OK;
}

HRESULT DxgiDeviceManager::ResetDevice(IUnknown* device, UINT32 resetToken) {
    if (device == nullptr || resetToken != resetToken_) return E_INVALIDARG;
    ComPtr<ID3D11Device> d3dDevice;
    const HRESULT hr = device->QueryInterface(IID_PPV_ARGS(d3dDevice.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) return hr;
    // Reached only after the query succeeded, so a failed call keeps the previous device.
    std::lock_guard lock(mutex_);
    device_ = d3dDevice;
    return S_OK;
}

ComPtr<ID3D11Device> DxgiDeviceManager::Device() {
    std::lock_guard lock(mutex_);
    return device_;
}
