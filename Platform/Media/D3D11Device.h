// The Direct3D 11 device of the asynchronous encoder path on Linux: a
// hardware device is a DRM render node (/dev/dri/renderD*, the first there
// is), which VAAPI encoders open; WARP and reference devices have none (the
// encoders then use their own). It remembers its driver type and feature
// level; there is no GPU work here. Immutable after creation.
#pragma once

#include <string>

#include "Platform/Media/Direct3D.h"

class D3D11Device final : public ComBase<ID3D11Device> {
public:
    D3D11Device(D3D_DRIVER_TYPE driverType, D3D_FEATURE_LEVEL level, std::string renderNode = "")
        : driverType_(driverType), level_(level), renderNode_(std::move(renderNode)) {}

    D3D_FEATURE_LEVEL GetFeatureLevel() override { return level_; }
    D3D_DRIVER_TYPE GetDriverTypeForTesting() override { return driverType_; }

    // The render node of a hardware device; empty for the others.
    const std::string& RenderNode() const { return renderNode_; }
    // The first render node (/dev/dri/renderD*, in numeric order); empty when there is none.
    static std::string FirstRenderNode();
    static bool HardwareAvailable() { return !FirstRenderNode().empty(); }
    // The provider's device creation: DXGI_ERROR_UNSUPPORTED for a driver type this machine lacks.
    static HRESULT Create(D3D_DRIVER_TYPE driverType, const D3D_FEATURE_LEVEL* featureLevels, UINT32 featureLevelCount,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context);

private:
    const D3D_DRIVER_TYPE driverType_;
    const D3D_FEATURE_LEVEL level_;
    const std::string renderNode_;
};

// The immediate context: nothing to record on it here.
class D3D11ImmediateContext final : public ComBase<ID3D11DeviceContext> {};
