// One dequeued V4L2 frame as a media buffer over the mapped memory; the
// frame is queued again when the buffer is destroyed. Single owner at a
// time, like every media buffer.
#pragma once

#include <memory>

#include "Platform/Devices/FrameViewBuffer.h"
#include "Platform/Devices/V4l2Stream.h"

class V4l2FrameBuffer final : public FrameViewBuffer {
public:
    V4l2FrameBuffer(std::shared_ptr<V4l2Stream> stream, uint32_t index, BYTE* data, DWORD maxLength, DWORD length);

private:
    ~V4l2FrameBuffer() override;

    std::shared_ptr<V4l2Stream> stream_;
    uint32_t index_;
};
