// Memory-mapped streaming of one V4L2 camera (single-planar, or multi-planar
// with one plane): the queued buffers, and each dequeued frame handed out as
// a view of the mapped memory (no copy) under a lease that queues the buffer
// again when it ends.
// Dequeue runs on the reader's thread; buffers come back from any thread;
// one mutex guards the queue calls, `streaming_` and which buffers are out.
#pragma once

#include <linux/videodev2.h>

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Native/CaptureFrame.h"
#include "Platform/Native/V4l2Handle.h"

class V4l2Stream : public std::enable_shared_from_this<V4l2Stream> {
public:
    // Requests, maps and queues `bufferCount` buffers and starts streaming;
    // null (logged) on failure.
    static std::shared_ptr<V4l2Stream> Start(std::shared_ptr<V4l2Handle> device, uint32_t bufferType,
                                             uint32_t bufferCount);
    ~V4l2Stream();

    // Waits up to timeoutMs for a frame: Frame, Timeout, or Lost when the
    // device failed or left. The frame's time is its capture time on
    // CLOCK_MONOTONIC (the driver's when it stamps on that clock, else the
    // time of the dequeue); its stride is left to the caller. A buffer the
    // driver marks as corrupted (V4L2_BUF_FLAG_ERROR, a recoverable error)
    // or hands back empty is queued again at once and read as a Timeout.
    CaptureResult Dequeue(int timeoutMs);
    // Ends streaming: the driver drops what its buffers hold. Buffers still
    // out wait for a Restart; the mappings and the driver's buffers go with
    // the last reference to the stream.
    void StopStreaming();
    // Streams again after StopStreaming with the same buffers (those still out
    // are queued when they come back); false (logged) when the driver refuses.
    bool Restart();
    bool IsStreaming();

private:
    V4l2Stream(std::shared_ptr<V4l2Handle> device, uint32_t bufferType)
        : device_(std::move(device)), bufferType_(bufferType) {}
    // A buffer request of this stream's type and memory; multi-planar ones
    // point at `plane`.
    v4l2_buffer BufferRequest(uint32_t index, v4l2_plane* plane) const;
    bool MultiPlanar() const { return bufferType_ == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE; }
    // A frame's lease ends: its buffer goes back to the queue.
    static void GiveBack(void* stream, uint32_t index);
    void Requeue(uint32_t index);
    bool MapBuffers(uint32_t count);
    // Logged; the device counts as lost.
    static CaptureResult Failed(const char* what, int error);
    static bool Refused(const char* what, int error);
    // Queues a corrupted or empty buffer again; logged at the first and
    // then every kSkipLogEvery-th, with the count.
    CaptureResult Skip(uint32_t index, const char* why);

    struct Mapping {
        void* address;
        size_t length;
    };
    std::shared_ptr<V4l2Handle> device_;
    const uint32_t bufferType_;
    std::vector<Mapping> mappings_;
    std::vector<bool> out_;                         // per buffer: held under a lease (guarded by mutex_)
    static constexpr uint64_t kSkipLogEvery = 300;  // ten seconds at 30 fps
    std::mutex mutex_;
    bool streaming_ = false;
    uint64_t skipped_ = 0;  // the reader's thread only
};
