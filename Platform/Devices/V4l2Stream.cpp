/*
 * Runs the buffer cycle of a capture stream. Start has the driver allocate buffers, maps and
 * queues them, then turns streaming on. Dequeue waits for a filled one and wraps it in a
 * V4l2FrameBuffer, whose destructor calls Requeue. Each of those frames shares ownership of the
 * stream, so the mappings outlast StopStreaming until the last frame is released.
 */
#include "Platform/Devices/V4l2Stream.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <system_error>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/V4l2FrameBuffer.h"

namespace {

int64_t MonotonicNowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

HRESULT V4l2Stream::Start(std::shared_ptr<V4l2Handle> device, uint32_t bufferType, uint32_t bufferCount,
                          std::shared_ptr<V4l2Stream>* stream) {
    std::shared_ptr<V4l2Stream> created(new V4l2Stream(std::move(device), bufferType));
    HRESULT hr = created->MapBuffers(bufferCount);
    // Leaving early destroys `created`, whose destructor unmaps whatever was mapped so far.
    if (FAILED(hr)) return hr;
    auto type = static_cast<v4l2_buf_type>(bufferType);
    if (created->device_->Ioctl(VIDIOC_STREAMON, &type) != 0) return created->Failed("VIDIOC_STREAMON", errno);
    // Set only after the driver agreed, so a failed start sends no VIDIOC_STREAMOFF.
    created->streaming_ = true;
    *stream = std::move(created);
    return S_OK;
}

v4l2_buffer V4l2Stream::BufferRequest(uint32_t index, v4l2_plane* plane) const {
    v4l2_buffer buffer{};
    buffer.type = bufferType_;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (MultiPlanar()) {
        *plane = v4l2_plane{};
        // The driver writes its answer through this pointer, so the caller's plane must live as
        // long as the request. For multi-planar buffers, length counts planes, not bytes.
        buffer.m.planes = plane;
        buffer.length = 1;
    }
    return buffer;
}

HRESULT V4l2Stream::MapBuffers(uint32_t count) {
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = bufferType_;
    request.memory = V4L2_MEMORY_MMAP;
    if (device_->Ioctl(VIDIOC_REQBUFS, &request) != 0) return Failed("VIDIOC_REQBUFS", errno);
    if (request.count == 0) return Failed("VIDIOC_REQBUFS (no buffers)", ENOMEM);
    // The driver may grant another number than asked, such as 4 for 8; the granted count rules.
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_plane plane{};
        v4l2_buffer buffer = BufferRequest(i, &plane);
        if (device_->Ioctl(VIDIOC_QUERYBUF, &buffer) != 0) return Failed("VIDIOC_QUERYBUF", errno);
        const size_t length = MultiPlanar() ? plane.length : buffer.length;
        const off_t offset = static_cast<off_t>(MultiPlanar() ? plane.m.mem_offset : buffer.m.offset);
        void* address = device_->Api().Mmap(length, device_->Fd(), offset);
        if (address == MAP_FAILED) return Failed("mmap", errno);
        // Recorded before queueing, so a failing VIDIOC_QBUF still gets this mapping undone. The
        // position in mappings_ equals the driver's buffer index.
        mappings_.push_back({address, length});
        if (device_->Ioctl(VIDIOC_QBUF, &buffer) != 0) return Failed("VIDIOC_QBUF", errno);
    }
    return S_OK;
}

V4l2Stream::~V4l2Stream() {
    StopStreaming();
    for (const Mapping& mapping : mappings_) device_->Api().Munmap(mapping.address, mapping.length);
}

HRESULT V4l2Stream::Failed(const char* what, int error) {
    const std::string text = std::generic_category().message(error);  // strerror is not thread-safe
    NUV_LOG_ERROR(stringf("%s failed on the camera; errno: %d (%s)", what, error, text.c_str()), "V4l2Stream::Failed");
    return MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED;
}

void V4l2Stream::StopStreaming() {
    std::lock_guard lock(mutex_);
    // Makes repeated stops harmless; the destructor calls this again after an explicit stop.
    if (!streaming_) return;
    streaming_ = false;
    auto type = static_cast<v4l2_buf_type>(bufferType_);
    device_->Ioctl(VIDIOC_STREAMOFF, &type);  // a removed device has nothing left to stop
}

void V4l2Stream::Requeue(uint32_t index) {
    std::lock_guard lock(mutex_);
    // After a stop there is no queue to return to; the frame just gives up its share of the
    // stream.
    if (!streaming_) return;
    v4l2_plane plane{};
    v4l2_buffer buffer = BufferRequest(index, &plane);
    // A failure here surfaces as the device's failure at the next Dequeue.
    device_->Ioctl(VIDIOC_QBUF, &buffer);
}

HRESULT V4l2Stream::Dequeue(int timeoutMs, ComPtr<IMFMediaBuffer>* out, int64_t* timestampUs) {
    out->Reset();
    short events = 0;
    // Waits without the mutex, so frames released on other threads can be requeued meanwhile.
    const int ready = device_->Api().Poll(device_->Fd(), timeoutMs, &events);
    // An interrupted wait looks like a timeout: S_OK and no buffer.
    if (ready < 0) return errno == EINTR ? S_OK : Failed("poll", errno);
    if (ready == 0) return S_OK;
    if (events & (POLLERR | POLLHUP | POLLNVAL)) return Failed("poll (device gone)", ENODEV);
    v4l2_plane plane{};
    v4l2_buffer buffer = BufferRequest(0, &plane);
    {
        // The lock ends with this block because Requeue, called below for a bad buffer, takes the
        // same non-recursive mutex.
        std::lock_guard lock(mutex_);
        // Streaming may have been stopped between the poll and the lock.
        if (!streaming_) return MF_E_SHUTDOWN;
        if (device_->Ioctl(VIDIOC_DQBUF, &buffer) != 0) {
            return errno == EAGAIN || errno == EINTR ? S_OK : Failed("VIDIOC_DQBUF", errno);
        }
    }
    // A multi-planar frame may start past the plane's beginning.
    const uint32_t used = MultiPlanar() ? plane.bytesused : buffer.bytesused;
    // bytesused includes the offset. With 4,096 used, a start of 64 and a mapping of 8,192, the
    // frame has 4,032 bytes of data and room for 8,128.
    const uint32_t start = MultiPlanar() ? plane.data_offset : 0;
    // The index is tested first because the next test reads mappings_ with it. These bounds also
    // keep both subtractions below from wrapping.
    if (buffer.index >= mappings_.size() || used > mappings_[buffer.index].length || start > used) {
        if (buffer.index < mappings_.size()) Requeue(buffer.index);
        return Failed("VIDIOC_DQBUF (bad buffer)", EINVAL);
    }
    const Mapping& mapping = mappings_[buffer.index];
    // Other clocks cannot be compared with CLOCK_MONOTONIC, so their stamps are replaced by the
    // current time.
    const bool monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    *timestampUs = monotonic ? static_cast<int64_t>(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec
                             : MonotonicNowUs();
    *out = MakeComObject<V4l2FrameBuffer>(shared_from_this(), buffer.index, static_cast<BYTE*>(mapping.address) + start,
                                          static_cast<DWORD>(mapping.length - start), used - start);
    return S_OK;
}
