// Removes the platform's Direct3D provider for the life of the object, as on
// a machine without Direct3D: a fault no real part can be made to show.
#pragma once

#include "Platform/Media/Direct3D.h"

class NoDirect3D {
public:
    NoDirect3D() { SetDirect3DProviderForTesting(nullptr); }
    ~NoDirect3D() { SetDirect3DProviderForTesting(PlatformDirect3DProvider()); }
    NoDirect3D(const NoDirect3D&) = delete;
    NoDirect3D& operator=(const NoDirect3D&) = delete;
};
