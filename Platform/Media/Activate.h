// IMFActivate: an attribute store that creates its object on demand. Devices
// and transforms are listed as activation objects; FactoryActivate creates
// the object with a factory function, once, and hands out that object until
// ShutdownObject or DetachObject.
#pragma once

#include <functional>
#include <mutex>

#include "Platform/Media/Attributes.h"

struct IMFActivate : IMFAttributes {
    using Parent = IMFAttributes;
    static constexpr GUID kIid{0x7FEE9E9A, 0x4A89, 0x47a6, {0x89, 0x9C, 0xB6, 0xA5, 0x3A, 0x70, 0xFB, 0x67}};

    virtual HRESULT ActivateObject(REFIID riid, void** object) = 0;
    virtual HRESULT ShutdownObject() = 0;
    virtual HRESULT DetachObject() = 0;

protected:
    ~IMFActivate() = default;
};

class FactoryActivate final : public ComBase<AttributesImpl<IMFActivate>> {
public:
    // The factory returns a new object with one reference for the activation
    // object, or a failure status.
    using Factory = std::function<HRESULT(IUnknown** object)>;
    explicit FactoryActivate(Factory factory);

    HRESULT ActivateObject(REFIID riid, void** object) override;
    HRESULT ShutdownObject() override;
    HRESULT DetachObject() override;

private:
    Factory factory_;
    std::mutex mutex_;
    ComPtr<IUnknown> object_;
};
