/*
 * Creates the device and context objects a caller asks for, granting the hardware driver type only
 * when the host has a DRM render node under /dev/dri.
 */
#include "Platform/Codecs/D3D11Device.h"

#include <filesystem>
#include <system_error>

// With the error_code overload, a missing /dev/dri gives an empty range and so false rather than
// an exception. An entry such as renderD128 matches; card0 does not.
bool D3D11Device::HardwareAvailable() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

HRESULT D3D11CreateDevice(IDXGIAdapter*, D3D_DRIVER_TYPE driverType, void*, UINT32, const D3D_FEATURE_LEVEL* featureLevels,
                          UINT32 featureLevelCount, UINT32 sdkVersion, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context) {
    if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
    if (featureLevels != nullptr && featureLevelCount == 0) return E_INVALIDARG;
    switch (driverType) {
        case D3D_DRIVER_TYPE_HARDWARE:
            if (!D3D11Device::HardwareAvailable()) return DXGI_ERROR_UNSUPPORTED;
            break;
        case D3D_DRIVER_TYPE_WARP:
        case D3D_DRIVER_TYPE_REFERENCE:
            break;
        default:
            return DXGI_ERROR_UNSUPPORTED;
    }
    // The first entry of the caller's list is taken as given; without a list the level is 11_0.
    const D3D_FEATURE_LEVEL level = featureLevels ? featureLevels[0] : D3D_FEATURE_LEVEL_11_0;
    if (featureLevel) *featureLevel = level;
    if (device) *device = MakeComObject<D3D11Device>(driverType, level).Detach();
    if (context) *context = MakeComObject<D3D11ImmediateContext>().Detach();
    return S_OK;
}
