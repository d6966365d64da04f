// The Direct3D 11 stand-in the tests install for the asynchronous encoder
// path: a device that only remembers its driver type and feature level (there
// is no GPU work here). A hardware device exists only where a VAAPI render
// node does; WARP and reference devices always. Immutable after creation.
#pragma once

#include "Platform/Media/Direct3D.h"

class D3D11Device final : public ComBase<ID3D11Device> {
public:
    D3D11Device(D3D_DRIVER_TYPE driverType, D3D_FEATURE_LEVEL level) : driverType_(driverType), level_(level) {}

    D3D_FEATURE_LEVEL GetFeatureLevel() override { return level_; }
    D3D_DRIVER_TYPE GetDriverTypeForTesting() override { return driverType_; }

    // True when a VAAPI render node (/dev/dri/renderD*) exists.
    static bool HardwareAvailable();
    // The provider's device creation: DXGI_ERROR_UNSUPPORTED for a driver type this machine lacks.
    static HRESULT Create(D3D_DRIVER_TYPE driverType, const D3D_FEATURE_LEVEL* featureLevels, UINT32 featureLevelCount,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context);

private:
    const D3D_DRIVER_TYPE driverType_;
    const D3D_FEATURE_LEVEL level_;
};

// The immediate context: nothing to record on it here.
class D3D11ImmediateContext final : public ComBase<ID3D11DeviceContext> {};
