// IMFAttributes: a typed key/value store (keys are GUIDs), the base of media
// types, samples, events and activation objects. AttributesImpl provides the
// store for any interface derived from IMFAttributes; items keep insertion
// order, which GetItemByIndex exposes. Thread-safe: one mutex per store.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "Platform/Media/PropVariant.h"

// As implemented by AttributesImpl, a typed getter returns MF_E_ATTRIBUTENOTFOUND for a missing
// key and MF_E_INVALIDTYPE for an item of another type, so callers can tell the two apart.
struct IMFAttributes : IUnknown {
    using Parent = IUnknown;
    static constexpr GUID kIid{0x2cd2d921, 0xc447, 0x44a7, {0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47, 0xe3}};

    virtual HRESULT GetItem(REFGUID key, PROPVARIANT* value) = 0;
    // Lets a caller learn which typed getter will succeed before calling it.
    virtual HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
    virtual HRESULT GetUINT32(REFGUID key, UINT32* value) = 0;
    virtual HRESULT GetUINT64(REFGUID key, UINT64* value) = 0;
    virtual HRESULT GetDouble(REFGUID key, double* value) = 0;
    virtual HRESULT GetGUID(REFGUID key, GUID* value) = 0;
    // The length excludes the terminator, so a buffer for GetString needs one more character:
    // length 3 means bufferSize 4.
    virtual HRESULT GetStringLength(REFGUID key, UINT32* length) = 0;
    // bufferSize counts wide characters including the terminator;
    // E_NOT_SUFFICIENT_BUFFER when the text does not fit.
    virtual HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 bufferSize, UINT32* length) = 0;
    // The string is allocated with CoTaskMemAlloc; the caller frees it.
    virtual HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
    virtual HRESULT GetBlobSize(REFGUID key, UINT32* size) = 0;
    // blobSize may be null. There is no terminator, so a buffer of exactly GetBlobSize bytes is
    // enough.
    virtual HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) = 0;
    // The bytes come from CoTaskMemAlloc and the caller frees them. Unlike the length in
    // GetAllocatedString, size is required here.
    virtual HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
    virtual HRESULT GetUnknown(REFGUID key, REFIID riid, void** object) = 0;
    virtual HRESULT SetItem(REFGUID key, const PROPVARIANT& value) = 0;
    virtual HRESULT DeleteItem(REFGUID key) = 0;
    virtual HRESULT DeleteAllItems() = 0;
    virtual HRESULT SetUINT32(REFGUID key, UINT32 value) = 0;
    virtual HRESULT SetUINT64(REFGUID key, UINT64 value) = 0;
    virtual HRESULT SetDouble(REFGUID key, double value) = 0;
    virtual HRESULT SetGUID(REFGUID key, REFGUID value) = 0;
    virtual HRESULT SetString(REFGUID key, LPCWSTR value) = 0;
    virtual HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
    virtual HRESULT SetUnknown(REFGUID key, IUnknown* value) = 0;
    virtual HRESULT GetCount(UINT32* count) = 0;
    // Valid indexes run from 0 to the count minus 1. Deleting shifts later items down, so a
    // forward loop that deletes index 1 finds the old item 2 at index 1 and must not advance.
    virtual HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
    virtual HRESULT CopyAllItems(IMFAttributes* destination) = 0;

protected:
    // Protected and non-virtual, so nobody can delete an object through this interface; its
    // lifetime is left to reference counting.
    ~IMFAttributes() = default;
};

// The store itself, independent of any interface.
class AttributeStore {
public:
    HRESULT Get(REFGUID key, PROPVARIANT* value) const;
    HRESULT Set(REFGUID key, PROPVARIANT value);
    HRESULT Delete(REFGUID key);
    void Clear();
    UINT32 Count() const;
    HRESULT GetByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const;
    std::vector<std::pair<GUID, PROPVARIANT>> Snapshot() const;

private:
    // Mutable because the const readers have to lock as well.
    mutable std::mutex mutex_;
    // Holds at most one item per key: Set is the one method that appends, and it does so after
    // finding no match, under the same lock.
    std::vector<std::pair<GUID, PROPVARIANT>> items_;
};

namespace AttributeAccess {
// These helpers are not templates and depend on the store alone, so one compiled copy serves every
// Base that AttributesImpl is used with.
HRESULT GetTyped(const AttributeStore& store, REFGUID key, uint16_t vt, PROPVARIANT* value);
HRESULT GetString(const AttributeStore& store, REFGUID key, LPWSTR buffer, UINT32 bufferSize, UINT32* length);
HRESULT GetAllocatedString(const AttributeStore& store, REFGUID key, LPWSTR* value, UINT32* length);
HRESULT GetBlob(const AttributeStore& store, REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize);
HRESULT GetAllocatedBlob(const AttributeStore& store, REFGUID key, UINT8** buffer, UINT32* size);
HRESULT CopyAll(const AttributeStore& store, IMFAttributes* destination);
}  // namespace AttributeAccess

// Implements every IMFAttributes operation of Base (an interface derived from
// IMFAttributes) over an AttributeStore.
template <class Base>
class AttributesImpl : public Base {
public:
    HRESULT GetItem(REFGUID key, PROPVARIANT* value) override { return store_.Get(key, value); }
    // Copies the whole item to read its tag. On failure the caller's type variable keeps its old
    // value.
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override {
        if (type == nullptr) return E_POINTER;
        PROPVARIANT value;
        const HRESULT hr = store_.Get(key, &value);
        if (SUCCEEDED(hr)) *type = static_cast<MF_ATTRIBUTE_TYPE>(value.vt);
        return hr;
    }
    HRESULT GetUINT32(REFGUID key, UINT32* value) override {
        return GetScalar(key, VT_UI4, value, [](const PROPVARIANT& v) { return v.ulVal; });
    }
    HRESULT GetUINT64(REFGUID key, UINT64* value) override {
        return GetScalar(key, VT_UI8, value, [](const PROPVARIANT& v) { return v.uhVal; });
    }
    HRESULT GetDouble(REFGUID key, double* value) override {
        return GetScalar(key, VT_R8, value, [](const PROPVARIANT& v) { return v.dblVal; });
    }
    HRESULT GetGUID(REFGUID key, GUID* value) override {
        return GetScalar(key, VT_CLSID, value, [](const PROPVARIANT& v) { return v.guidVal; });
    }
    // Reads the size from the stored text, so it fails with the same statuses as GetString for a
    // missing or differently typed item.
    HRESULT GetStringLength(REFGUID key, UINT32* length) override {
        return GetScalar(key, VT_LPWSTR, length,
                         [](const PROPVARIANT& v) { return static_cast<UINT32>(v.stringVal.size()); });
    }
    HRESULT GetString(REFGUID key, LPWSTR buffer, UINT32 bufferSize, UINT32* length) override {
        return AttributeAccess::GetString(store_, key, buffer, bufferSize, length);
    }
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override {
        return AttributeAccess::GetAllocatedString(store_, key, value, length);
    }
    HRESULT GetBlobSize(REFGUID key, UINT32* size) override {
        return GetScalar(key, VT_VECTOR | VT_UI1, size,
                         [](const PROPVARIANT& v) { return static_cast<UINT32>(v.blobVal.size()); });
    }
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) override {
        return AttributeAccess::GetBlob(store_, key, buffer, bufferSize, blobSize);
    }
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override {
        return AttributeAccess::GetAllocatedBlob(store_, key, buffer, size);
    }
    // Clears the output before the lookup, so a missing or mistyped item leaves the caller with a
    // null pointer and not a stale one.
    HRESULT GetUnknown(REFGUID key, REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        PROPVARIANT value;
        const HRESULT hr = AttributeAccess::GetTyped(store_, key, VT_UNKNOWN, &value);
        if (FAILED(hr)) return hr;
        // SetUnknown accepts null, so an item can have the right tag and still hold no object;
        // that case is reported as E_NOINTERFACE.
        return value.unknownVal ? value.unknownVal->QueryInterface(riid, object) : E_NOINTERFACE;
    }
    // Set takes its value by copy, so the caller's variant is left unchanged. The tag is stored as
    // given, without a check that a typed getter exists for it.
    HRESULT SetItem(REFGUID key, const PROPVARIANT& value) override { return store_.Set(key, value); }
    HRESULT DeleteItem(REFGUID key) override { return store_.Delete(key); }
    HRESULT DeleteAllItems() override {
        store_.Clear();
        return S_OK;
    }
    HRESULT SetUINT32(REFGUID key, UINT32 value) override {
        PROPVARIANT v;
        // The tag and the field must be set as a pair, here and in the setters below: GetTyped
        // compares just the tag, and the getter then reads the field that belongs to it.
        v.vt = VT_UI4;
        v.ulVal = value;
        return store_.Set(key, std::move(v));
    }
    HRESULT SetUINT64(REFGUID key, UINT64 value) override {
        PROPVARIANT v;
        v.vt = VT_UI8;
        v.uhVal = value;
        return store_.Set(key, std::move(v));
    }
    HRESULT SetDouble(REFGUID key, double value) override {
        PROPVARIANT v;
        v.vt = VT_R8;
        v.dblVal = value;
        return store_.Set(key, std::move(v));
    }
    HRESULT SetGUID(REFGUID key, REFGUID value) override {
        PROPVARIANT v;
        v.vt = VT_CLSID;
        v.guidVal = value;
        return store_.Set(key, std::move(v));
    }
    HRESULT SetString(REFGUID key, LPCWSTR value) override {
        // Checked first because building a string from a null pointer is undefined behaviour. An
        // empty string is accepted and stored with length 0.
        if (value == nullptr) return E_INVALIDARG;
        PROPVARIANT v;
        v.vt = VT_LPWSTR;
        // Copies up to the first terminator, so the caller's text need not outlive the call and
        // characters after an embedded null are dropped.
        v.stringVal = value;
        return store_.Set(key, std::move(v));
    }
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override {
        // A null buffer is fine with size 0 and stores an empty blob, which is still a present
        // item: GetBlobSize then succeeds with 0.
        if (buffer == nullptr && size != 0) return E_INVALIDARG;
        PROPVARIANT v;
        // The combined tag has to be the same expression that GetBlobSize and the blob helpers
        // test for, or the stored bytes become unreadable through them.
        v.vt = VT_VECTOR | VT_UI1;
        v.blobVal.assign(buffer, buffer + size);
        return store_.Set(key, std::move(v));
    }
    HRESULT SetUnknown(REFGUID key, IUnknown* value) override {
        PROPVARIANT v;
        v.vt = VT_UNKNOWN;
        v.unknownVal = value;
        return store_.Set(key, std::move(v));
    }
    HRESULT GetCount(UINT32* count) override {
        if (count == nullptr) return E_POINTER;
        *count = store_.Count();
        return S_OK;
    }
    // Forwards null key or value pointers unchanged, as the store accepts both.
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override {
        return store_.GetByIndex(index, key, value);
    }
    HRESULT CopyAllItems(IMFAttributes* destination) override { return AttributeAccess::CopyAll(store_, destination); }

protected:
    // Gives derived classes the store without going through the virtual methods. Its calls lock
    // for themselves, so no extra lock is needed for a single operation.
    AttributeStore& Store() { return store_; }

private:
    // Common path of the fixed-size getters: check the pointer, fetch a copy with the expected
    // tag, then let read pick the field or size. On failure out is not written.
    template <class T, class F>
    HRESULT GetScalar(REFGUID key, uint16_t vt, T* out, F read) {
        if (out == nullptr) return E_POINTER;
        PROPVARIANT value;
        const HRESULT hr = AttributeAccess::GetTyped(store_, key, vt, &value);
        if (SUCCEEDED(hr)) *out = read(value);
        return hr;
    }

    AttributeStore store_;
};

// A plain attribute store object (MFCreateAttributes).
class Attributes final : public ComBase<AttributesImpl<IMFAttributes>> {};

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);

// Two 32-bit values packed into one UINT64 (high, low), as frame size,
// frame rate and pixel aspect ratio are stored.
constexpr UINT64 Pack2UINT32AsUINT64(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }
// Inverse of Pack2UINT32AsUINT64; the narrowing cast for low drops the upper 32 bits. Both
// pointers are written without a null check.
inline void Unpack2UINT32AsUINT64(UINT64 packed, UINT32* high, UINT32* low) {
    *high = static_cast<UINT32>(packed >> 32);
    *low = static_cast<UINT32>(packed);
}
// Width goes in the upper half: 1920 x 1080 is stored as 0x0000078000000438. Swapping the order
// would swap the sides for every reader.
inline HRESULT MFSetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32 width, UINT32 height) {
    return attributes->SetUINT64(key, Pack2UINT32AsUINT64(width, height));
}
// The ratio is stored as given, not reduced, so 30000/1001 reads back as the same two numbers. A
// zero denominator is not rejected here.
inline HRESULT MFSetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32 numerator, UINT32 denominator) {
    return attributes->SetUINT64(key, Pack2UINT32AsUINT64(numerator, denominator));
}
// Needs an item stored as VT_UI8; two separate 32-bit items do not satisfy it. On failure width
// and height keep their earlier values.
inline HRESULT MFGetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32* width, UINT32* height) {
    UINT64 packed = 0;
    const HRESULT hr = attributes->GetUINT64(key, &packed);
    if (SUCCEEDED(hr)) Unpack2UINT32AsUINT64(packed, width, height);
    return hr;
}
// Sizes and ratios share one layout, with the numerator where the width would be, so the same
// unpacking serves both.
inline HRESULT MFGetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32* numerator, UINT32* denominator) {
    return MFGetAttributeSize(attributes, key, numerator, denominator);
}
// Hides the reason for a failure: with a default of 5, a missing key and a key holding a string
// both return 5. Use GetUINT32 where the difference matters.
inline UINT32 MFGetAttributeUINT32(IMFAttributes* attributes, REFGUID key, UINT32 defaultValue) {
    UINT32 value = defaultValue;
    return SUCCEEDED(attributes->GetUINT32(key, &value)) ? value : defaultValue;
}
