/*
 * Checks the arguments of the two creation calls and forwards them to the installed provider, a
 * table of two functions. Each call loads the atomic pointer once, so a provider swapped in by
 * another thread cannot change between the null check and the use.
 */
#include "Platform/Media/Direct3D.h"

#include <atomic>

#include "Platform/Media/D3D11Device.h"
#include "Platform/Media/DxgiDeviceManager.h"

namespace {

// Highest first: the platform's provider takes the first entry, so a caller without a list gets
// 11_0.
constexpr D3D_FEATURE_LEVEL kDefaultLevels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                                D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};

constexpr Direct3DProvider kPlatformProvider{&D3D11Device::Create, &DxgiDeviceManager::Create};

std::atomic<const Direct3DProvider*> installedProvider{&kPlatformProvider};

}  // namespace

void SetDirect3DProviderForTesting(const Direct3DProvider* provider) { installedProvider.store(provider); }

// Returns the platform's table even while another is installed, so a test can put it back.
const Direct3DProvider* PlatformDirect3DProvider() { return &kPlatformProvider; }

HRESULT D3D11CreateDevice(IDXGIAdapter*, D3D_DRIVER_TYPE driverType, void*, UINT32,
                          const D3D_FEATURE_LEVEL* featureLevels, UINT32 featureLevelCount, UINT32 sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context) {
    // Argument errors come before the provider check and are reported even with none installed.
    if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
    // A null list is allowed and means the defaults; a list with a count of zero is refused,
    // because the provider reads its first element.
    if (featureLevels != nullptr && featureLevelCount == 0) return E_INVALIDARG;
    const Direct3DProvider* provider = installedProvider.load();
    if (provider == nullptr) return DXGI_ERROR_UNSUPPORTED;
    if (featureLevels == nullptr) {
        featureLevels = kDefaultLevels;
        featureLevelCount = static_cast<UINT32>(std::size(kDefaultLevels));
    }
    return provider->createDevice(driverType, featureLevels, featureLevelCount, device, featureLevel, context);
}

HRESULT MFCreateDXGIDeviceManager(UINT32* resetToken, IMFDXGIDeviceManager** manager) {
    if (resetToken == nullptr || manager == nullptr) return E_POINTER;
    const Direct3DProvider* provider = installedProvider.load();
    if (provider == nullptr) return E_NOTIMPL;
    return provider->createDeviceManager(resetToken, manager);
}
