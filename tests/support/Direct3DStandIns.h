// Installs the Direct3D stand-ins for the life of the object, so the
// asynchronous encoder path can get a device and a device manager.
#pragma once

#include "tests/support/D3D11Device.h"
#include "tests/support/DxgiDeviceManager.h"

class Direct3DStandIns {
public:
    Direct3DStandIns() { SetDirect3DProviderForTesting(&kProvider); }
    ~Direct3DStandIns() { SetDirect3DProviderForTesting(nullptr); }
    Direct3DStandIns(const Direct3DStandIns&) = delete;
    Direct3DStandIns& operator=(const Direct3DStandIns&) = delete;

private:
    static constexpr Direct3DProvider kProvider{&D3D11Device::Create, &DxgiDeviceManager::Create};
};
