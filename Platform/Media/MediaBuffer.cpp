/*
 * Provides a fixed-capacity byte buffer that tracks how many of its bytes are in use.
 */
#include "Platform/Media/MediaBuffer.h"

#include <new>

// The bytes start uninitialised. A capacity of 0 allocates one byte but still reports 0.
MemoryBuffer::MemoryBuffer(DWORD maxLength) : data_(new BYTE[maxLength == 0 ? 1 : maxLength]), maxLength_(maxLength) {}

// Hands out the buffer's own memory without excluding other callers. Writing through it does not
// change the current length; the writer must call SetCurrentLength.
HRESULT MemoryBuffer::Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) {
    if (data == nullptr) return E_POINTER;
    *data = data_.get();
    if (maxLength) *maxLength = maxLength_;
    if (currentLength) *currentLength = currentLength_;
    return S_OK;
}

HRESULT MemoryBuffer::Unlock() { return S_OK; }

HRESULT MemoryBuffer::GetCurrentLength(DWORD* length) {
    if (length == nullptr) return E_POINTER;
    *length = currentLength_;
    return S_OK;
}

HRESULT MemoryBuffer::SetCurrentLength(DWORD length) {
    // A length equal to the capacity is allowed; a larger one leaves the old length in place.
    if (length > maxLength_) return E_INVALIDARG;
    currentLength_ = length;
    return S_OK;
}

HRESULT MemoryBuffer::GetMaxLength(DWORD* length) {
    if (length == nullptr) return E_POINTER;
    *length = maxLength_;
    return S_OK;
}

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
    if (buffer == nullptr) return E_POINTER;
    *buffer = new (std::nothrow) MemoryBuffer(maxLength);
    return *buffer ? S_OK : E_OUTOFMEMORY;
}
