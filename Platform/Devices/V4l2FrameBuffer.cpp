#include "Platform/Devices/V4l2FrameBuffer.h"

V4l2FrameBuffer::V4l2FrameBuffer(std::shared_ptr<V4l2Stream> stream, uint32_t index, BYTE* data, DWORD maxLength,
                                 DWORD length)
    : stream_(std::move(stream)), index_(index), data_(data), maxLength_(maxLength), currentLength_(length) {}

V4l2FrameBuffer::~V4l2FrameBuffer() { stream_->Requeue(index_); }

HRESULT V4l2FrameBuffer::Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) {
    if (data == nullptr) return E_POINTER;
    *data = data_;
    if (maxLength) *maxLength = maxLength_;
    if (currentLength) *currentLength = currentLength_;
    return S_OK;
}

HRESULT V4l2FrameBuffer::GetCurrentLength(DWORD* length) {
    if (length == nullptr) return E_POINTER;
    *length = currentLength_;
    return S_OK;
}

HRESULT V4l2FrameBuffer::SetCurrentLength(DWORD length) {
    if (length > maxLength_) return E_INVALIDARG;
    currentLength_ = length;
    return S_OK;
}

HRESULT V4l2FrameBuffer::GetMaxLength(DWORD* length) {
    if (length == nullptr) return E_POINTER;
    *length = maxLength_;
    return S_OK;
}
