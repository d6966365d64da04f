/*
 * Moves buffers in a loop between the driver and the reader: MapBuffers queues them, Dequeue wraps
 * a filled one in a lease, and the lease's end brings it back through GiveBack and Requeue. Once
 * Start has returned, mutex_ covers the queue calls, because a lease may end on another thread
 * while the reader dequeues. out_ tells Restart which buffers it must not queue. StopStreaming
 * only pauses the loop; the destructor unmaps and releases the buffers.
 */
#include "Platform/Native/V4l2Stream.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <cerrno>
#include <ctime>
#include <cstring>
#include <system_error>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

int64_t MonotonicNowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

std::shared_ptr<V4l2Stream> V4l2Stream::Start(std::shared_ptr<V4l2Handle> device, uint32_t bufferType,
                                              uint32_t bufferCount) {
    std::shared_ptr<V4l2Stream> created(new V4l2Stream(std::move(device), bufferType));
    // On failure the last reference goes here, and the destructor unmaps what was mapped so far
    // and releases the driver's buffers.
    if (!created->MapBuffers(bufferCount)) return nullptr;
    auto type = static_cast<v4l2_buf_type>(bufferType);
    if (created->device_->Ioctl(VIDIOC_STREAMON, &type) != 0) {
        Failed("VIDIOC_STREAMON", errno);
        return nullptr;
    }
    created->streaming_ = true;
    return created;
}

v4l2_buffer V4l2Stream::BufferRequest(uint32_t index, v4l2_plane* plane) const {
    v4l2_buffer buffer{};
    buffer.type = bufferType_;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (MultiPlanar()) {
        *plane = v4l2_plane{};
        buffer.m.planes = plane;
        // For multi-planar buffers length counts planes, not bytes. The request points at the
        // caller's plane, which must therefore live until the ioctl has returned and its answer
        // has been read.
        buffer.length = 1;
    }
    return buffer;
}

bool V4l2Stream::MapBuffers(uint32_t count) {
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = bufferType_;
    request.memory = V4L2_MEMORY_MMAP;
    if (device_->Ioctl(VIDIOC_REQBUFS, &request) != 0) return Refused("VIDIOC_REQBUFS", errno);
    if (request.count == 0) return Refused("VIDIOC_REQBUFS (no buffers)", ENOMEM);
    // The driver may grant another number than was asked for, so its count is used. No lock is
    // needed: Start has not yet handed the stream to anyone.
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_plane plane{};
        v4l2_buffer buffer = BufferRequest(i, &plane);
        if (device_->Ioctl(VIDIOC_QUERYBUF, &buffer) != 0) return Refused("VIDIOC_QUERYBUF", errno);
        const size_t length = MultiPlanar() ? plane.length : buffer.length;
        const off_t offset = static_cast<off_t>(MultiPlanar() ? plane.m.mem_offset : buffer.m.offset);
        void* address = device_->Api().Mmap(length, device_->Fd(), offset);
        if (address == MAP_FAILED) return Refused("mmap", errno);
        mappings_.push_back({address, length});
        out_.push_back(false);
        if (device_->Ioctl(VIDIOC_QBUF, &buffer) != 0) return Refused("VIDIOC_QBUF", errno);
    }
    return true;
}

bool V4l2Stream::IsStreaming() {
    std::lock_guard lock(mutex_);
    return streaming_;
}

bool V4l2Stream::Restart() {
    std::lock_guard lock(mutex_);
    if (streaming_) return true;
    // After STREAMOFF every buffer is ours: queue all but those still out.
    for (uint32_t i = 0; i < mappings_.size(); ++i) {
        // With 8 buffers and 2 under a lease, 6 are queued here; the other 2 follow through
        // Requeue, which finds streaming_ true again.
        if (out_[i]) continue;
        v4l2_plane plane{};
        v4l2_buffer buffer = BufferRequest(i, &plane);
        if (device_->Ioctl(VIDIOC_QBUF, &buffer) != 0) return Refused("VIDIOC_QBUF", errno);
    }
    auto type = static_cast<v4l2_buf_type>(bufferType_);
    if (device_->Ioctl(VIDIOC_STREAMON, &type) != 0) return Refused("VIDIOC_STREAMON", errno);
    streaming_ = true;
    return true;
}

V4l2Stream::~V4l2Stream() {
    StopStreaming();
    // Unmapping comes first because a driver may refuse to free buffers that are still mapped. The
    // count in the request below stays 0, which asks for the release.
    for (const Mapping& mapping : mappings_) device_->Api().Munmap(mapping.address, mapping.length);
    // The driver keeps the buffers until they are released, and refuses a
    // new format (EBUSY) while it has them: the next stream starts with one.
    v4l2_requestbuffers release{};
    release.type = bufferType_;
    release.memory = V4L2_MEMORY_MMAP;
    device_->Ioctl(VIDIOC_REQBUFS, &release);  // a removed device has nothing left to release
}

CaptureResult V4l2Stream::Failed(const char* what, int error) {
    const std::string text = std::generic_category().message(error);  // strerror is not thread-safe
    NUV_LOG_ERROR(stringf("%s failed on the camera; errno: %d (%s)", what, error, text.c_str()), "V4l2Stream::Failed");
    return {CaptureStatus::Lost, {}};
}

bool V4l2Stream::Refused(const char* what, int error) {
    Failed(what, error);
    return false;
}

CaptureResult V4l2Stream::Skip(uint32_t index, const char* why) {
    Requeue(index);
    // Tested before the increment, so the 1st, 301st and 601st skips are logged, each with a count
    // that includes itself.
    if (skipped_++ % kSkipLogEvery == 0) {
        NUV_LOG_WARNING(stringf("The camera handed back a %s frame; skipped (%llu so far)", why,
                                static_cast<unsigned long long>(skipped_)),
                        "V4l2Stream::Dequeue");
    }
    return {};
}

void V4l2Stream::StopStreaming() {
    std::lock_guard lock(mutex_);
    if (!streaming_) return;
    streaming_ = false;
    auto type = static_cast<v4l2_buf_type>(bufferType_);
    device_->Ioctl(VIDIOC_STREAMOFF, &type);  // a removed device has nothing left to stop
}

void V4l2Stream::GiveBack(void* stream, uint32_t index) { static_cast<V4l2Stream*>(stream)->Requeue(index); }

void V4l2Stream::Requeue(uint32_t index) {
    std::lock_guard lock(mutex_);
    if (index < out_.size()) out_[index] = false;
    if (!streaming_) return;  // queued by the next Restart
    v4l2_plane plane{};
    v4l2_buffer buffer = BufferRequest(index, &plane);
    // A failure here surfaces as the device's failure at the next Dequeue.
    device_->Ioctl(VIDIOC_QBUF, &buffer);
}

CaptureResult V4l2Stream::Dequeue(int timeoutMs) {
    short events = 0;
    // Waits without the lock, so that leases can end and queue their buffers meanwhile.
    const int ready = device_->Api().Poll(device_->Fd(), timeoutMs, &events);
    if (ready < 0) return errno == EINTR ? CaptureResult{} : Failed("poll", errno);
    if (ready == 0) return {};
    if (events & (POLLERR | POLLHUP | POLLNVAL)) return Failed("poll (device gone)", ENODEV);
    v4l2_plane plane{};
    v4l2_buffer buffer = BufferRequest(0, &plane);
    {
        std::lock_guard lock(mutex_);
        if (!streaming_) return {CaptureStatus::Lost, {}};  // stopped meanwhile
        // V4l2SystemApi opens the device non-blocking, so with no filled buffer this fails with
        // EAGAIN instead of waiting while it holds the mutex. The driver overwrites the
        // placeholder index 0.
        if (device_->Ioctl(VIDIOC_DQBUF, &buffer) != 0) {
            return errno == EAGAIN || errno == EINTR ? CaptureResult{} : Failed("VIDIOC_DQBUF", errno);
        }
    }
    // A multi-planar frame may start past the plane's beginning.
    const uint32_t used = MultiPlanar() ? plane.bytesused : buffer.bytesused;
    const uint32_t start = MultiPlanar() ? plane.data_offset : 0;
    // The driver's numbers are checked before they are used as an index and offsets. bytesused
    // counts from the start of the plane, so 4160 bytes used with an offset of 64 leave 4096 bytes
    // of picture.
    if (buffer.index >= mappings_.size() || used > mappings_[buffer.index].length || start > used) {
        if (buffer.index < mappings_.size()) Requeue(buffer.index);
        return Failed("VIDIOC_DQBUF (bad buffer)", EINVAL);
    }
    // Skip goes through Requeue, which takes mutex_ itself, so it must be called with the lock
    // released.
    if (buffer.flags & V4L2_BUF_FLAG_ERROR) return Skip(buffer.index, "corrupted");
    if (used == start) return Skip(buffer.index, "empty");
    {
        std::lock_guard lock(mutex_);
        out_[buffer.index] = true;
    }
    const Mapping& mapping = mappings_[buffer.index];
    const bool monotonic = (buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    // A stamp of 12 s and 500000 us gives 12500000 us, and the factor of 10 below makes that
    // 125000000 units of 100 ns.
    const int64_t timestampUs = monotonic
                                    ? static_cast<int64_t>(buffer.timestamp.tv_sec) * 1000000 + buffer.timestamp.tv_usec
                                    : MonotonicNowUs();
    CaptureResult result{CaptureStatus::Frame, {}};
    result.frame.data = static_cast<uint8_t*>(mapping.address) + start;
    result.frame.length = used - start;
    result.frame.capacity = mapping.length - start;
    result.frame.time = timestampUs * 10;
    // The lease gets a shared reference to the stream, so the mapping stays valid under the frame
    // even after the camera has dropped the stream.
    result.frame.lease = FrameLease(shared_from_this(), &V4l2Stream::GiveBack, buffer.index);
    return result;
}
