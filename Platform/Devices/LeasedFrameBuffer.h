// A media buffer over a captured frame that stays in the device's memory (a
// mapped V4L2 buffer, a frame of a mapped clip), holding the frame's lease:
// the device gets the memory back when the buffer lets go of it, at its
// destruction or when it is shown another frame. One owner at a time, like
// every media buffer.
#pragma once

#include "Platform/Devices/FrameViewBuffer.h"
#include "Platform/Native/CaptureFrame.h"

class LeasedFrameBuffer final : public FrameViewBuffer {
public:
    LeasedFrameBuffer() : FrameViewBuffer(nullptr, 0, 0) {}
    explicit LeasedFrameBuffer(CaptureFrame& frame) : LeasedFrameBuffer() { Show(frame); }

    // Views the frame's bytes and takes over its lease; the previous lease ends.
    void Show(CaptureFrame& frame);

private:
    ~LeasedFrameBuffer() override = default;

    FrameLease lease_;
};
