#include "Platform/Media/Direct3D.h"

#include <gtest/gtest.h>

#include "tests/support/NoDirect3D.h"

namespace {

// Without an installed provider the platform has no Direct3D at all, so the
// asynchronous encoder path fails in its set-up instead of using a null device.
TEST(Direct3DTest, WithoutAProviderThereIsNoDeviceAndNoManagerAndArgumentsAreCheckedFirst) {
    const NoDirect3D noDirect3d;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    for (const D3D_DRIVER_TYPE type : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP, D3D_DRIVER_TYPE_REFERENCE}) {
        EXPECT_EQ(
            D3D11CreateDevice(nullptr, type, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device, nullptr, &context),
            DXGI_ERROR_UNSUPPORTED);
    }
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(context, nullptr);
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &level, 1, 6, &device, nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &level, 0, D3D11_SDK_VERSION, &device,
                                nullptr, nullptr),
              E_INVALIDARG);
    UINT32 token = 0;
    IMFDXGIDeviceManager* manager = nullptr;
    EXPECT_EQ(MFCreateDXGIDeviceManager(&token, &manager), E_NOTIMPL);
    EXPECT_EQ(manager, nullptr);
    EXPECT_EQ(MFCreateDXGIDeviceManager(nullptr, &manager), E_POINTER);
}

}  // namespace
