/*
 * Ties a frame's lifetime to its stream: the shared pointer keeps the mapping valid until the
 * destructor returns the index.
 */
#include "Platform/Devices/V4l2FrameBuffer.h"

V4l2FrameBuffer::V4l2FrameBuffer(std::shared_ptr<V4l2Stream> stream, uint32_t index, BYTE* data, DWORD maxLength,
                                 DWORD length)
    : FrameViewBuffer(data, maxLength, length), stream_(std::move(stream)), index_(index) {}

V4l2FrameBuffer::~V4l2FrameBuffer() { stream_->Requeue(index_); }
