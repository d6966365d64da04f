/*
 * Lock hands out the viewed memory itself, so nothing is copied and the pointer is good only while
 * the derived class keeps that memory in place. SetCurrentLength refuses a length beyond the view
 * and leaves the old one.
 */
#include "Platform/Devices/FrameViewBuffer.h"

HRESULT FrameViewBuffer::Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) {
    if (data == nullptr) return E_POINTER;
    *data = data_;
    if (maxLength) *maxLength = maxLength_;
    if (currentLength) *currentLength = currentLength_;
    return S_OK;
}

HRESULT FrameViewBuffer::GetCurrentLength(DWORD* length) {
    if (length == nullptr) return E_POINTER;
    *length = currentLength_;
    return S_OK;
}

HRESULT FrameViewBuffer::SetCurrentLength(DWORD length) {
    if (length > maxLength_) return E_INVALIDARG;
    currentLength_ = length;
    return S_OK;
}

HRESULT FrameViewBuffer::GetMaxLength(DWORD* length) {
    if (length == nullptr) return E_POINTER;
    *length = maxLength_;
    return S_OK;
}
