/*
 * Implements a mutex-guarded, index-addressed object list whose indexes close up after a removal.
 */
#include "Platform/Media/Collection.h"

#include <new>

HRESULT Collection::GetElementCount(DWORD* count) {
    if (count == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(elements_.size());
    return S_OK;
}

HRESULT Collection::GetElement(DWORD index, IUnknown** element) {
    if (element == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    // Equal to the size is already out of range; element is then left unwritten.
    if (index >= elements_.size()) return E_INVALIDARG;
    return CopyToOut(elements_[index], element);
}

HRESULT Collection::AddElement(IUnknown* element) {
    std::lock_guard lock(mutex_);
    // Null is not rejected: it is stored as an entry and counted.
    elements_.emplace_back(element);
    return S_OK;
}

HRESULT Collection::RemoveElement(DWORD index, IUnknown** element) {
    std::lock_guard lock(mutex_);
    if (index >= elements_.size()) return E_INVALIDARG;
    // Detach moves the pointer to the caller before erase destroys the slot. With a null element
    // the entry is simply dropped.
    if (element) *element = elements_[index].Detach();
    // Later entries shift down: after removing index 0 of three, the old index 1 becomes 0.
    elements_.erase(elements_.begin() + index);
    return S_OK;
}

HRESULT Collection::RemoveAllElements() {
    std::lock_guard lock(mutex_);
    elements_.clear();
    return S_OK;
}

HRESULT MFCreateCollection(IMFCollection** collection) {
    if (collection == nullptr) return E_POINTER;
    *collection = new (std::nothrow) Collection();
    return *collection ? S_OK : E_OUTOFMEMORY;
}
