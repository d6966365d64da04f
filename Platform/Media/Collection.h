// IMFCollection: an ordered list of objects (MFCreateCollection).
#pragma once

#include <mutex>
#include <vector>

#include "Platform/Media/Unknown.h"

struct IMFCollection : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x5BC8A76B, 0x869A, 0x46a3, {0x9B, 0x03, 0xFA, 0x21, 0x8A, 0x66, 0xAE, 0xBE}};

    virtual HRESULT GetElementCount(DWORD* count) = 0;
    virtual HRESULT GetElement(DWORD index, IUnknown** element) = 0;
    virtual HRESULT AddElement(IUnknown* element) = 0;
    // Passing null for element discards the entry instead of handing it to the caller.
    virtual HRESULT RemoveElement(DWORD index, IUnknown** element) = 0;
    virtual HRESULT RemoveAllElements() = 0;

protected:
    // Prevents deletion through the interface pointer, so objects go away by releasing references.
    ~IMFCollection() = default;
};

class Collection final : public ComBase<IMFCollection> {
public:
    HRESULT GetElementCount(DWORD* count) override;
    HRESULT GetElement(DWORD index, IUnknown** element) override;
    HRESULT AddElement(IUnknown* element) override;
    HRESULT RemoveElement(DWORD index, IUnknown** element) override;
    HRESULT RemoveAllElements() override;

private:
    // Guards elements_ for one call at a time; a count read earlier may be outdated when
    // GetElement runs.
    std::mutex mutex_;
    // Order of insertion is the index order, and the same object may appear more than once.
    std::vector<ComPtr<IUnknown>> elements_;
};

HRESULT MFCreateCollection(IMFCollection** collection);
