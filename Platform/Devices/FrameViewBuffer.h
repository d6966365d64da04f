// A media buffer that views memory it does not own (a mapped V4L2 buffer, a
// frame of a mapped clip); the derived class keeps that memory alive and
// says where it is. One owner at a time, like every media buffer.
#pragma once

#include "Platform/Media/MediaBuffer.h"

class FrameViewBuffer : public ComBase<IMFMediaBuffer> {
public:
    HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override;
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetCurrentLength(DWORD* length) override;
    HRESULT SetCurrentLength(DWORD length) override;
    HRESULT GetMaxLength(DWORD* length) override;

protected:
    FrameViewBuffer(BYTE* data, DWORD maxLength, DWORD length)
        : data_(data), maxLength_(maxLength), currentLength_(length) {}
    ~FrameViewBuffer() override = default;

    // Views `maxLength` bytes at `data`, all of them current.
    void View(BYTE* data, DWORD maxLength) {
        data_ = data;
        maxLength_ = maxLength;
        currentLength_ = maxLength;
    }

private:
    BYTE* data_;
    DWORD maxLength_;
    DWORD currentLength_;
};
