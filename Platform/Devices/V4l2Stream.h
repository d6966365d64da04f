// Memory-mapped streaming of one V4L2 camera: the queued buffers, and each
// dequeued frame handed out as an IMFMediaBuffer over the mapped memory
// (no copy) that goes back to the queue when its last reference goes.
// Dequeue runs on the reader's thread; buffers come back from any thread;
// one mutex guards the queue calls and `streaming_`.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "Platform/Devices/V4l2Handle.h"
#include "Platform/Media/MediaBuffer.h"

class V4l2Stream : public std::enable_shared_from_this<V4l2Stream> {
public:
    // Requests, maps and queues `bufferCount` buffers and starts streaming.
    static HRESULT Start(std::shared_ptr<V4l2Handle> device, uint32_t bufferCount, std::shared_ptr<V4l2Stream>* stream);
    ~V4l2Stream();

    // Waits up to timeoutMs for a frame. S_OK with or without a buffer;
    // MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED when the device failed or left.
    HRESULT Dequeue(int timeoutMs, ComPtr<IMFMediaBuffer>* buffer, int64_t* timestampUs);
    // Ends streaming; buffers still out are unmapped when they come back.
    void StopStreaming();

private:
    explicit V4l2Stream(std::shared_ptr<V4l2Handle> device) : device_(std::move(device)) {}
    friend class V4l2FrameBuffer;
    void Requeue(uint32_t index);
    HRESULT MapBuffers(uint32_t count);
    HRESULT Failed(const char* what, int error);

    struct Mapping {
        void* address;
        size_t length;
    };
    std::shared_ptr<V4l2Handle> device_;
    std::vector<Mapping> mappings_;
    std::mutex mutex_;
    bool streaming_ = false;
};
