/*
 * Names a render node for hardware devices and builds the device and context objects; the node
 * itself is not opened here.
 */
#include "Platform/Media/D3D11Device.h"

#include <filesystem>
#include <system_error>

std::string D3D11Device::FirstRenderNode() {
    std::error_code error;
    std::string first;
    // With the error code, a missing directory yields no entries instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
        const std::string path = entry.path().string();
        if (entry.path().filename().string().rfind("renderD", 0) != 0) continue;
        // Shorter names first gives numeric order: renderD99 comes before renderD128, which plain
        // text order would reverse.
        if (first.empty() || path.size() < first.size() || (path.size() == first.size() && path < first)) first = path;
    }
    return first;
}

HRESULT D3D11Device::Create(D3D_DRIVER_TYPE driverType, const D3D_FEATURE_LEVEL* featureLevels, UINT32,
                            ID3D11Device** device, D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context) {
    std::string renderNode;
    switch (driverType) {
        case D3D_DRIVER_TYPE_HARDWARE:
            renderNode = FirstRenderNode();
            if (renderNode.empty()) return DXGI_ERROR_UNSUPPORTED;
            break;
        case D3D_DRIVER_TYPE_WARP:
        case D3D_DRIVER_TYPE_REFERENCE: break;
        default: return DXGI_ERROR_UNSUPPORTED;
    }
    // The first level asked for is granted as it is, so the list must not be empty.
    const D3D_FEATURE_LEVEL level = featureLevels[0];
    if (featureLevel) *featureLevel = level;
    // Detach passes the reference to the caller.
    if (device) *device = MakeComObject<D3D11Device>(driverType, level, renderNode).Detach();
    if (context) *context = MakeComObject<D3D11ImmediateContext>().Detach();
    return S_OK;
}
