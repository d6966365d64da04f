// The Direct3D 11 and DXGI entry points the asynchronous encoder path calls.
// Linux has no Direct3D: the platform's provider makes a hardware device of
// a DRM render node (D3D11Device) and a device manager that holds it
// (DxgiDeviceManager). Without a provider (a test removes it, as on a
// machine without Direct3D) D3D11CreateDevice answers DXGI_ERROR_UNSUPPORTED
// for every driver type and MFCreateDXGIDeviceManager E_NOTIMPL. Callable
// from any thread.
#pragma once

#include "Platform/Media/Transform.h"
#include "Platform/Media/Unknown.h"

enum D3D_DRIVER_TYPE : UINT32 {
    D3D_DRIVER_TYPE_UNKNOWN = 0,
    D3D_DRIVER_TYPE_HARDWARE = 1,
    D3D_DRIVER_TYPE_REFERENCE = 2,
    D3D_DRIVER_TYPE_NULL = 3,
    D3D_DRIVER_TYPE_SOFTWARE = 4,
    D3D_DRIVER_TYPE_WARP = 5,
};

enum D3D_FEATURE_LEVEL : UINT32 {
    D3D_FEATURE_LEVEL_9_1 = 0x9100,
    D3D_FEATURE_LEVEL_9_2 = 0x9200,
    D3D_FEATURE_LEVEL_9_3 = 0x9300,
    D3D_FEATURE_LEVEL_10_0 = 0xA000,
    D3D_FEATURE_LEVEL_10_1 = 0xA100,
    D3D_FEATURE_LEVEL_11_0 = 0xB000,
    D3D_FEATURE_LEVEL_11_1 = 0xB100,
};

constexpr UINT32 D3D11_CREATE_DEVICE_DEBUG = 0x2;
constexpr UINT32 D3D11_CREATE_DEVICE_VIDEO_SUPPORT = 0x800;
constexpr UINT32 D3D11_SDK_VERSION = 7;
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = MakeHresult(0x887A0004u);

struct IDXGIAdapter : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x2411E7E1, 0x12AC, 0x4CCF, {0xBD, 0x14, 0x97, 0x98, 0xE8, 0x53, 0x4D, 0xC0}};

protected:
    ~IDXGIAdapter() = default;
};

struct ID3D11DeviceContext : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0xC0BFA96C, 0xE089, 0x44FB, {0x8E, 0xAF, 0x26, 0xF8, 0x79, 0x61, 0x90, 0xDA}};

protected:
    ~ID3D11DeviceContext() = default;
};

struct ID3D11Device : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0xDB6F6DDB, 0xAC77, 0x4E88, {0x82, 0x53, 0x81, 0x9D, 0xF9, 0xBB, 0xF1, 0x40}};

    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
    virtual D3D_DRIVER_TYPE GetDriverTypeForTesting() = 0;

protected:
    ~ID3D11Device() = default;
};

// What creates devices and device managers once the arguments are checked.
struct Direct3DProvider {
    // featureLevels is never empty here.
    using CreateDevice = HRESULT (*)(D3D_DRIVER_TYPE driverType, const D3D_FEATURE_LEVEL* featureLevels,
                                     UINT32 featureLevelCount, ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel,
                                     ID3D11DeviceContext** context);
    using CreateDeviceManager = HRESULT (*)(UINT32* resetToken, IMFDXGIDeviceManager** manager);
    CreateDevice createDevice;
    CreateDeviceManager createDeviceManager;
};

// Installs provider (null: none). The provider must outlive its installation.
void SetDirect3DProviderForTesting(const Direct3DProvider* provider);
// The platform's own, installed from the start.
const Direct3DProvider* PlatformDirect3DProvider();

// E_INVALIDARG for a wrong SDK version or an empty level list.
HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, void* software, UINT32 flags,
                          const D3D_FEATURE_LEVEL* featureLevels, UINT32 featureLevelCount, UINT32 sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context);
// E_POINTER for a null argument.
HRESULT MFCreateDXGIDeviceManager(UINT32* resetToken, IMFDXGIDeviceManager** manager);
