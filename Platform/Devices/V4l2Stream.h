// Memory-mapped streaming of one V4L2 camera (single-planar, or multi-planar
// with one plane): the queued buffers, and each dequeued frame handed out as
// an IMFMediaBuffer over the mapped memory (no copy) that goes back to the
// queue when its last reference goes.
// Dequeue runs on the reader's thread; buffers come back from any thread;
// one mutex guards the queue calls and `streaming_`.
#pragma once

#include <linux/videodev2.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Devices/V4l2Handle.h"
#include "Platform/Media/MediaBuffer.h"

class V4l2Stream : public std::enable_shared_from_this<V4l2Stream> {
public:
    // Requests, maps and queues `bufferCount` buffers and starts streaming.
    static HRESULT Start(std::shared_ptr<V4l2Handle> device, uint32_t bufferType, uint32_t bufferCount,
                         std::shared_ptr<V4l2Stream>* stream);
    ~V4l2Stream();

    // Waits up to timeoutMs for a frame. S_OK with or without a buffer;
    // MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED when the device failed or left.
    // timestampUs: the capture time on CLOCK_MONOTONIC (the driver's when it
    // stamps on that clock, else the time of the dequeue).
    HRESULT Dequeue(int timeoutMs, ComPtr<IMFMediaBuffer>* buffer, int64_t* timestampUs);
    // Ends streaming; buffers still out are unmapped when they come back.
    void StopStreaming();

private:
    V4l2Stream(std::shared_ptr<V4l2Handle> device, uint32_t bufferType)
        : device_(std::move(device)), bufferType_(bufferType) {}
    // A buffer request of this stream's type and memory; multi-planar ones
    // point at `plane`.
    v4l2_buffer BufferRequest(uint32_t index, v4l2_plane* plane) const;
    bool MultiPlanar() const { return bufferType_ == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }
    friend class V4l2FrameBuffer;
    void Requeue(uint32_t index);
    HRESULT MapBuffers(uint32_t count);
    HRESULT Failed(const char* what, int error);

    struct Mapping {
        void* address;
        size_t length;
    };
    std::shared_ptr<V4l2Handle> device_;
    const uint32_t bufferType_;
    std::vector<Mapping> mappings_;
    std::mutex mutex_;
    bool streaming_ = false;
};
