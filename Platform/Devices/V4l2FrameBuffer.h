// One dequeued V4L2 frame as a media buffer over the mapped memory; the
// frame is queued again when the buffer is destroyed. Single owner at a
// time, like every media buffer.
#pragma once

#include <memory>

#include "Platform/Devices/V4l2Stream.h"

class V4l2FrameBuffer final : public ComBase<IMFMediaBuffer> {
public:
    V4l2FrameBuffer(std::shared_ptr<V4l2Stream> stream, uint32_t index, BYTE* data, DWORD maxLength, DWORD length);

    HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override;
    HRESULT Unlock() override { return S_OK; }
    HRESULT GetCurrentLength(DWORD* length) override;
    HRESULT SetCurrentLength(DWORD length) override;
    HRESULT GetMaxLength(DWORD* length) override;

private:
    ~V4l2FrameBuffer() override;

    std::shared_ptr<V4l2Stream> stream_;
    uint32_t index_;
    BYTE* data_;
    DWORD maxLength_;
    DWORD currentLength_;
};
