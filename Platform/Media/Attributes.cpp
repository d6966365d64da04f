/*
 * Keeps typed values in an insertion-ordered vector of key/value pairs and copies them out to
 * callers. AttributeStore finds keys by linear search and locks its mutex in each method, so a
 * single call is atomic but a sequence such as Count followed by GetByIndex is not. The
 * AttributeAccess getters work on a private copy fetched through GetTyped, so their type checks,
 * size checks and allocations run without the lock. AttributesImpl forwards its string, blob and
 * bulk-copy operations to them.
 */
#include "Platform/Media/Attributes.h"

#include <algorithm>
#include <cstring>

HRESULT AttributeStore::Get(REFGUID key, PROPVARIANT* value) const {
    if (value == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    for (const auto& [itemKey, itemValue] : items_) {
        if (itemKey == key) {
            *value = itemValue;
            return S_OK;
        }
    }
    return MF_E_ATTRIBUTENOTFOUND;
}

HRESULT AttributeStore::Set(REFGUID key, PROPVARIANT value) {
    std::lock_guard lock(mutex_);
    for (auto& item : items_) {
        if (item.first == key) {
            // Replacing in place keeps the item's index: with keys A, B, C, setting B again leaves
            // it at index 1, even if its type changes.
            item.second = std::move(value);
            return S_OK;
        }
    }
    items_.emplace_back(key, std::move(value));
    return S_OK;
}

HRESULT AttributeStore::Delete(REFGUID key) {
    std::lock_guard lock(mutex_);
    // Deleting an absent key also succeeds. Items after a deleted one move down by one index.
    std::erase_if(items_, [&](const auto& item) { return item.first == key; });
    return S_OK;
}

void AttributeStore::Clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

UINT32 AttributeStore::Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<UINT32>(items_.size());
}

HRESULT AttributeStore::GetByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const {
    std::lock_guard lock(mutex_);
    if (index >= items_.size()) return E_INVALIDARG;
    // Either out pointer may be null when the caller wants just the key or just the value.
    if (key) *key = items_[index].first;
    if (value) *value = items_[index].second;
    return S_OK;
}

// Returns a copy so that CopyAll can call into another store without holding this mutex.
std::vector<std::pair<GUID, PROPVARIANT>> AttributeStore::Snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
}

namespace AttributeAccess {

// The tag must match exactly; nothing is converted, so a VT_UI4 item read as VT_UI8 gives
// MF_E_INVALIDTYPE. The item is copied before the check, so value is overwritten even then.
HRESULT GetTyped(const AttributeStore& store, REFGUID key, uint16_t vt, PROPVARIANT* value) {
    const HRESULT hr = store.Get(key, value);
    if (FAILED(hr)) return hr;
    return value->vt == vt ? S_OK : MF_E_INVALIDTYPE;
}

HRESULT GetString(const AttributeStore& store, REFGUID key, LPWSTR buffer, UINT32 bufferSize, UINT32* length) {
    if (buffer == nullptr) return E_POINTER;
    PROPVARIANT value;
    const HRESULT hr = GetTyped(store, key, VT_LPWSTR, &value);
    if (FAILED(hr)) return hr;
    // The terminator needs a slot too: a three-character text needs a bufferSize of 4, and length
    // then reports 3. On failure neither buffer nor length is written.
    if (value.stringVal.size() + 1 > bufferSize) return E_NOT_SUFFICIENT_BUFFER;
    std::copy(value.stringVal.begin(), value.stringVal.end(), buffer);
    buffer[value.stringVal.size()] = L'\0';
    if (length) *length = static_cast<UINT32>(value.stringVal.size());
    return S_OK;
}

HRESULT GetAllocatedString(const AttributeStore& store, REFGUID key, LPWSTR* out, UINT32* length) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    PROPVARIANT value;
    const HRESULT hr = GetTyped(store, key, VT_LPWSTR, &value);
    if (FAILED(hr)) return hr;
    auto* text = static_cast<wchar_t*>(CoTaskMemAlloc((value.stringVal.size() + 1) * sizeof(wchar_t)));
    if (text == nullptr) return E_OUTOFMEMORY;
    std::copy(value.stringVal.begin(), value.stringVal.end(), text);
    text[value.stringVal.size()] = L'\0';
    *out = text;
    if (length) *length = static_cast<UINT32>(value.stringVal.size());
    return S_OK;
}

HRESULT GetBlob(const AttributeStore& store, REFGUID key, UINT8* buffer, UINT32 bufferSize, UINT32* blobSize) {
    if (buffer == nullptr) return E_POINTER;
    PROPVARIANT value;
    const HRESULT hr = GetTyped(store, key, VT_VECTOR | VT_UI1, &value);
    if (FAILED(hr)) return hr;
    if (value.blobVal.size() > bufferSize) return E_NOT_SUFFICIENT_BUFFER;
    if (!value.blobVal.empty()) std::memcpy(buffer, value.blobVal.data(), value.blobVal.size());
    if (blobSize) *blobSize = static_cast<UINT32>(value.blobVal.size());
    return S_OK;
}

HRESULT GetAllocatedBlob(const AttributeStore& store, REFGUID key, UINT8** buffer, UINT32* size) {
    if (buffer == nullptr || size == nullptr) return E_POINTER;
    *buffer = nullptr;
    PROPVARIANT value;
    const HRESULT hr = GetTyped(store, key, VT_VECTOR | VT_UI1, &value);
    if (FAILED(hr)) return hr;
    // An empty blob still yields a non-null pointer, because CoTaskMemAlloc turns a size of zero
    // into one byte. Null therefore means out of memory.
    auto* bytes = static_cast<UINT8*>(CoTaskMemAlloc(value.blobVal.size()));
    if (bytes == nullptr) return E_OUTOFMEMORY;
    if (!value.blobVal.empty()) std::memcpy(bytes, value.blobVal.data(), value.blobVal.size());
    *buffer = bytes;
    *size = static_cast<UINT32>(value.blobVal.size());
    return S_OK;
}

HRESULT CopyAll(const AttributeStore& store, IMFAttributes* destination) {
    if (destination == nullptr) return E_POINTER;
    // Emptying the destination first makes this a replacement, not a merge. If a later SetItem
    // fails, the items copied so far stay there.
    HRESULT hr = destination->DeleteAllItems();
    if (FAILED(hr)) return hr;
    for (const auto& [key, value] : store.Snapshot()) {
        hr = destination->SetItem(key, value);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace AttributeAccess

// The size hint is ignored; the vector grows as items are set.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 /*initialSize*/) {
    if (attributes == nullptr) return E_POINTER;
    *attributes = new Attributes();
    return S_OK;
}
