// Replays a V4L2 camera's answers at the system-call boundary: capability,
// format/size/interval enumeration, format negotiation with padded rows,
// mmap streaming with real memory (single-planar, or multi-planar with one
// plane when the device has only V4L2_CAP_VIDEO_CAPTURE_MPLANE; a new format
// or buffer count is refused with EBUSY until the buffers are released), the frames
// a test gives, and a removal after a number of frames (ENODEV from then on).
// With fillAtQueue the driver fills a buffer as soon as it is queued, stamped
// with the fake clock (nowUs) of that moment, and hands buffers back in the
// order they were filled, as a busy camera nobody reads does.
#pragma once

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Native/V4l2Api.h"

// One frame size; the position of an interval in the list is the index the enumeration asks for.
// An interval of {1, 30} means 30 frames per second.
struct FakeV4l2Size {
    uint32_t width, height;
    std::vector<v4l2_fract> intervals;  // seconds per frame
};
// One pixel format with its sizes, both enumerated in the order the test lists them.
struct FakeV4l2Format {
    uint32_t pixelFormat;
    std::vector<FakeV4l2Size> sizes;
    // Takes effect only above the packed width: YUYV at 640 packs to 1280 bytes, so 1344 pads each
    // row by 64 and 1000 changes nothing.
    uint32_t bytesPerLine = 0;  // raw formats; 0: packed rows
};
// What a test sets up for one camera path; the fake reads it at each call and never writes to it.
struct FakeV4l2Device {
    std::string card = "Fake Camera";
    uint32_t capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<FakeV4l2Format> formats;
    v4l2_fract pixelAspect{1, 1};
    // Counts deliveries, so 0 makes the camera fail from its first ioctl.
    int removeAfterFrames = -1;  // -1: never
    bool monotonicTimestamps = true;
    // Frame n carries frames[n % size()]; none: the frame number in the first bytes.
    std::vector<std::vector<uint8_t>> frames;
    // Frames delivered with V4L2_BUF_FLAG_ERROR, and frames delivered with no bytes.
    std::set<int> corruptFrames, emptyFrames;
    // When false, stamps follow from the frame number and the lowest queued index goes back first.
    bool fillAtQueue = false;
};

// Buffers, streaming state, selected format and frame count belong to this object and not to a
// path or descriptor, so it models one streaming camera at a time even when several are listed.
// One mutex serialises the calls, as a capture thread and the test may both use the object.
class FakeV4l2Api final : public V4l2Api {
public:
    // Open keeps pointers to these values, so an entry must not be erased while a descriptor
    // refers to it.
    std::map<std::string, FakeV4l2Device> devices;  // set up before use

    // The driver's clock with fillAtQueue, in microseconds.
    std::atomic<int64_t> nowUs{5000000};

    // Observations.
    int openCount = 0, closeCount = 0, mapCount = 0, unmapCount = 0;
    bool streaming = false;
    // Written by a successful VIDIOC_S_FMT only; VIDIOC_TRY_FMT leaves them alone.
    uint32_t selectedFormat = 0, selectedWidth = 0, selectedHeight = 0;
    v4l2_fract selectedInterval{0, 0};

    // Counts the buffers the driver holds; one that was dequeued is missing until it is queued
    // again.
    size_t QueuedBuffers() {
        std::lock_guard lock(mutex_);
        size_t count = 0;
        for (const Buffer& b : buffers_) count += b.queued ? 1 : 0;
        return count;
    }
    // Tells whether an address lies inside a driver buffer, and so whether data was passed on
    // without a copy. It looks at the buffers themselves, not at Mmap calls, and turns false once
    // they are released.
    bool IsMapped(const void* address) {
        std::lock_guard lock(mutex_);
        for (const Buffer& b : buffers_)
            if (address >= b.memory.data() && address < b.memory.data() + b.memory.size()) return true;
        return false;
    }

    std::vector<std::string> DevicePaths() override {
        std::vector<std::string> paths;
        for (const auto& [path, device] : devices) paths.push_back(path);
        return paths;  // the map's order; tests name the paths to sort like the system
    }
    // Hands out a new descriptor at each call, also for a path that is already open. A removed
    // camera can still be opened; its ioctls then fail.
    int Open(const std::string& path) override {
        std::lock_guard lock(mutex_);
        auto it = devices.find(path);
        if (it == devices.end()) {
            errno = ENOENT;
            return -1;
        }
        ++openCount;
        fds_[nextFd_] = &it->second;
        return nextFd_++;
    }
    // Forgets the descriptor only. Buffers and streaming stay as they are until VIDIOC_REQBUFS and
    // VIDIOC_STREAMOFF change them.
    int Close(int fd) override {
        std::lock_guard lock(mutex_);
        ++closeCount;
        fds_.erase(fd);
        return 0;
    }
    // Finds the buffer from the offset QueryBuffer gave: 33554432 / 16777216 is index 2. The
    // length must be exactly the one reported there.
    void* Mmap(size_t length, int /*fd*/, off_t offset) override {
        std::lock_guard lock(mutex_);
        const size_t index = static_cast<size_t>(offset) / kOffsetStep;
        if (index >= buffers_.size() || length != buffers_[index].memory.size()) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        ++mapCount;
        return buffers_[index].memory.data();
    }
    // Only counts, since the memory belongs to buffers_ and goes away when RequestBuffers clears
    // them.
    int Munmap(void* /*address*/, size_t /*length*/) override {
        std::lock_guard lock(mutex_);
        ++unmapCount;
        return 0;
    }
    // Removal is checked before ready buffers, so a camera that has gone reports POLLERR even with
    // buffers queued. Otherwise a queued buffer on a running stream counts as ready at once.
    int Poll(int fd, int timeoutMs, short* revents) override {
        {
            std::lock_guard lock(mutex_);
            FakeV4l2Device* device = fds_.count(fd) ? fds_[fd] : nullptr;
            if (device && Removed(*device)) {
                *revents = POLLERR;
                return 1;
            }
            for (const Buffer& b : buffers_) {
                if (streaming && b.queued) {
                    *revents = POLLIN;
                    return 1;
                }
            }
        }
        // Sleeps after the lock is released, so another thread can queue a buffer or stop the
        // stream meanwhile. The wait is cut to 20 ms: a timeout of 100 comes back as expired after
        // about 20.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 20)));
        *revents = 0;
        return 0;
    }
    // A removed camera answers ENODEV to every request, including VIDIOC_STREAMOFF, so its buffers
    // keep their queued marks. Requests the fake doesn't know give ENOTTY, as the kernel does.
    int Ioctl(int fd, unsigned long request, void* arg) override {
        std::lock_guard lock(mutex_);
        if (!fds_.count(fd)) return Fail(EBADF);
        FakeV4l2Device& device = *fds_[fd];
        if (Removed(device)) return Fail(ENODEV);
        switch (request) {
            case VIDIOC_QUERYCAP: return QueryCap(device, static_cast<v4l2_capability*>(arg));
            case VIDIOC_ENUM_FMT: return EnumFormat(device, static_cast<v4l2_fmtdesc*>(arg));
            case VIDIOC_ENUM_FRAMESIZES: return EnumSize(device, static_cast<v4l2_frmsizeenum*>(arg));
            case VIDIOC_ENUM_FRAMEINTERVALS: return EnumInterval(device, static_cast<v4l2_frmivalenum*>(arg));
            case VIDIOC_CROPCAP: static_cast<v4l2_cropcap*>(arg)->pixelaspect = device.pixelAspect; return 0;
            case VIDIOC_S_FMT: return SetFormat(device, static_cast<v4l2_format*>(arg), true);
            case VIDIOC_TRY_FMT: return SetFormat(device, static_cast<v4l2_format*>(arg), false);
            case VIDIOC_S_PARM:
                // Stored as asked, without a check against the listed intervals.
                selectedInterval = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
                return 0;
            case VIDIOC_REQBUFS:
                if (!TypeFits(device, static_cast<v4l2_requestbuffers*>(arg)->type)) return Fail(EINVAL);
                return RequestBuffers(static_cast<v4l2_requestbuffers*>(arg));
            case VIDIOC_QUERYBUF:
                if (!TypeFits(device, static_cast<v4l2_buffer*>(arg)->type)) return Fail(EINVAL);
                return QueryBuffer(static_cast<v4l2_buffer*>(arg));
            case VIDIOC_QBUF: return Queue(static_cast<v4l2_buffer*>(arg));
            case VIDIOC_DQBUF: return Dequeue(device, static_cast<v4l2_buffer*>(arg));
            case VIDIOC_STREAMON: streaming = true; return 0;
            case VIDIOC_STREAMOFF:
                streaming = false;
                // Stopping takes all buffers back from the driver, so they must be queued again
                // before a new start delivers anything.
                for (Buffer& b : buffers_) b.queued = false;
                return 0;
            default: return Fail(ENOTTY);
        }
    }

private:
    // Distance between the offsets of two buffers. It only encodes the index and has nothing to do
    // with buffer size; offsets are 32 bits wide, so indices up to 255 stay distinct.
    static constexpr size_t kOffsetStep = 1 << 24;
    struct Buffer {
        // Its address stays the same while buffers_ grows, because moving a vector keeps its
        // storage; mapped pointers rely on this.
        std::vector<uint8_t> memory;
        bool queued = false;
        int64_t filledUs = 0;    // fillAtQueue: when the driver filled it
        uint64_t fillOrder = 0;  // fillAtQueue: buffers go back in this order
    };

    // Reports an error the way a system call does: -1, with the reason in errno.
    static int Fail(int error) {
        errno = error;
        return -1;
    }
    // With removeAfterFrames at 3, frames 0, 1 and 2 are delivered and everything after that
    // fails.
    bool Removed(const FakeV4l2Device& device) const {
        return device.removeAfterFrames >= 0 && delivered_ >= device.removeAfterFrames;
    }
    int QueryCap(const FakeV4l2Device& device, v4l2_capability* cap) {
        *cap = {};
        // The structure was zeroed and the last byte is left out of the copy, so a long name is
        // cut but still ends in a zero.
        std::strncpy(reinterpret_cast<char*>(cap->card), device.card.c_str(), sizeof(cap->card) - 1);
        cap->capabilities = device.capabilities;
        return 0;
    }
    int EnumFormat(const FakeV4l2Device& device, v4l2_fmtdesc* desc) {
        // EINVAL past the last entry is how V4L2 ends an enumeration; the size and interval lists
        // end the same way.
        if (desc->index >= device.formats.size()) return Fail(EINVAL);
        desc->pixelformat = device.formats[desc->index].pixelFormat;
        return 0;
    }
    const FakeV4l2Format* FindFormat(const FakeV4l2Device& device, uint32_t pixelFormat) {
        for (const auto& f : device.formats)
            if (f.pixelFormat == pixelFormat) return &f;
        return nullptr;
    }
    int EnumSize(const FakeV4l2Device& device, v4l2_frmsizeenum* size) {
        const FakeV4l2Format* format = FindFormat(device, size->pixel_format);
        if (!format || size->index >= format->sizes.size()) return Fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete = {format->sizes[size->index].width, format->sizes[size->index].height};
        return 0;
    }
    // Intervals belong to an exact size, so a width or height that isn't listed gives EINVAL just
    // like an index past the end.
    int EnumInterval(const FakeV4l2Device& device, v4l2_frmivalenum* interval) {
        const FakeV4l2Format* format = FindFormat(device, interval->pixel_format);
        if (!format) return Fail(EINVAL);
        for (const auto& size : format->sizes) {
            if (size.width != interval->width || size.height != interval->height) continue;
            if (interval->index >= size.intervals.size()) return Fail(EINVAL);
            interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            interval->discrete = size.intervals[interval->index];
            return 0;
        }
        return Fail(EINVAL);
    }
    // A device that has both capabilities counts as single-planar.
    static bool MultiPlanar(const FakeV4l2Device& device) {
        return (device.capabilities & V4L2_CAP_VIDEO_CAPTURE_MPLANE) && !(device.capabilities & V4L2_CAP_VIDEO_CAPTURE);
    }
    // Holds callers to the one buffer type the device has; the other gets EINVAL from the requests
    // that check it.
    static bool TypeFits(const FakeV4l2Device& device, uint32_t type) {
        return type == (MultiPlanar(device) ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE);
    }
    // Row pitch and image size of a format at a size, as a driver answers them.
    static void Geometry(const FakeV4l2Format& format, uint32_t width, uint32_t height, uint32_t* bytesPerLine,
                         uint32_t* sizeImage) {
        switch (format.pixelFormat) {
            case V4L2_PIX_FMT_YUYV:
                *bytesPerLine = std::max(format.bytesPerLine, width * 2);
                *sizeImage = *bytesPerLine * height;
                return;
            // Both hold a full luma plane and half as much chroma: 640x480 without padding is 640
            // * 480 * 3 / 2 = 460800 bytes.
            case V4L2_PIX_FMT_NV12:
            case V4L2_PIX_FMT_YUV420:
                *bytesPerLine = std::max(format.bytesPerLine, width);
                *sizeImage = *bytesPerLine * height * 3 / 2;
                return;
            // Rows have no pitch here. Two bytes per pixel is the room set aside, and Dequeue
            // reports how much of it a frame fills.
            default:  // compressed
                *bytesPerLine = 0;
                *sizeImage = width * height * 2;
        }
    }
    // Serves both setting and trying a format. The asked size is accepted as it is, even if it
    // isn't listed, and the row pitch and image size are written into the request.
    int SetFormat(const FakeV4l2Device& device, v4l2_format* request, bool select) {
        if (!TypeFits(device, request->type)) return Fail(EINVAL);
        const bool planes = request->type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
        const uint32_t pixelFormat = planes ? request->fmt.pix_mp.pixelformat : request->fmt.pix.pixelformat;
        const FakeV4l2Format* format = FindFormat(device, pixelFormat);
        if (!format) return Fail(EINVAL);
        const uint32_t width = planes ? request->fmt.pix_mp.width : request->fmt.pix.width;
        const uint32_t height = planes ? request->fmt.pix_mp.height : request->fmt.pix.height;
        uint32_t bytesPerLine = 0, sizeImage = 0;
        Geometry(*format, width, height, &bytesPerLine, &sizeImage);
        if (planes) {
            request->fmt.pix_mp.num_planes = 1;
            request->fmt.pix_mp.plane_fmt[0].bytesperline = bytesPerLine;
            request->fmt.pix_mp.plane_fmt[0].sizeimage = sizeImage;
        } else {
            request->fmt.pix.bytesperline = bytesPerLine;
            request->fmt.pix.sizeimage = sizeImage;
        }
        // A trial ends here, before the buffer check, so it also works while buffers are
        // allocated.
        if (!select) return 0;
        if (!buffers_.empty()) return Fail(EBUSY);  // as drivers do while buffers are allocated
        selectedFormat = pixelFormat;
        selectedWidth = width;
        selectedHeight = height;
        selectedSizeImage_ = sizeImage;
        return 0;
    }
    // Sizes the buffers by the last selected format, so that must be set first. A count of 0 just
    // frees them, and pointers from Mmap are invalid from then on.
    int RequestBuffers(v4l2_requestbuffers* request) {
        if (request->count > 0 && !buffers_.empty()) return Fail(EBUSY);  // release them first (count 0)
        buffers_.clear();
        for (uint32_t i = 0; i < request->count; ++i) buffers_.push_back({std::vector<uint8_t>(selectedSizeImage_)});
        return 0;
    }
    int QueryBuffer(v4l2_buffer* buffer) {
        if (buffer->index >= buffers_.size()) return Fail(EINVAL);
        const auto length = static_cast<uint32_t>(buffers_[buffer->index].memory.size());
        const auto offset = static_cast<uint32_t>(buffer->index * kOffsetStep);
        if (buffer->type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
            // For multi-planar calls the length field comes in as the number of entries in the
            // caller's plane array, and the byte length goes into the plane.
            if (buffer->length < 1 || buffer->m.planes == nullptr) return Fail(EINVAL);
            buffer->m.planes[0].length = length;
            buffer->m.planes[0].m.mem_offset = offset;
        } else {
            buffer->length = length;
            buffer->m.offset = offset;
        }
        return 0;
    }
    // Refuses a buffer the driver already holds. Time and order are noted in either mode but used
    // only with fillAtQueue.
    int Queue(v4l2_buffer* buffer) {
        if (buffer->index >= buffers_.size() || buffers_[buffer->index].queued) return Fail(EINVAL);
        buffers_[buffer->index].queued = true;
        buffers_[buffer->index].filledUs = nowUs;
        buffers_[buffer->index].fillOrder = fills_++;
        return 0;
    }
    // The queued buffer to hand back next: the lowest index, or with
    // fillAtQueue the one filled first; buffers_.size() for none.
    uint32_t NextDone(const FakeV4l2Device& device) const {
        // The buffer count stands for "none", as no index can reach it.
        uint32_t next = static_cast<uint32_t>(buffers_.size());
        for (uint32_t i = 0; i < buffers_.size(); ++i) {
            if (!streaming || !buffers_[i].queued) continue;
            if (!device.fillAtQueue) return i;
            // Indices may be queued in any order: if 2 was queued before 0, then 2 goes back
            // first.
            if (next == buffers_.size() || buffers_[i].fillOrder < buffers_[next].fillOrder) next = i;
        }
        return next;
    }
    // Never waits: with no queued buffer or no running stream it fails with EAGAIN, so callers
    // poll first.
    int Dequeue(const FakeV4l2Device& device, v4l2_buffer* buffer) {
        const uint32_t i = NextDone(device);
        if (i < buffers_.size()) {
            buffers_[i].queued = false;
            buffer->index = i;
            std::vector<uint8_t>& memory = buffers_[i].memory;
            uint32_t used = static_cast<uint32_t>(memory.size());
            if (device.frames.empty()) {
                // Overwrites only the first bytes; the rest of the buffer keeps what it held
                // before.
                std::memcpy(memory.data(), &delivered_, sizeof(delivered_));
            } else {
                // The list repeats: with three frames, delivery 4 carries frames[1].
                const auto& frame = device.frames[static_cast<size_t>(delivered_) % device.frames.size()];
                // A frame larger than the buffer is cut to fit, and a shorter one reports its own
                // length.
                used = static_cast<uint32_t>(std::min(frame.size(), memory.size()));
                std::memcpy(memory.data(), frame.data(), used);
            }
            // Set after the copy, so the data is in the buffer but the driver reports none of it.
            if (device.emptyFrames.count(delivered_)) used = 0;
            if (buffer->type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
                buffer->m.planes[0].bytesused = used;
                buffer->m.planes[0].data_offset = 0;
            } else {
                buffer->bytesused = used;
            }
            // 33 ms apart from 5 s on, or when it was filled.
            const int64_t us = device.fillAtQueue ? buffers_[i].filledUs : 5000000 + int64_t{delivered_} * 33333;
            // Frame 31 comes at 5000000 + 31 * 33333 = 6033323, which is 6 s and 33323 us.
            buffer->timestamp.tv_sec = us / 1000000;
            buffer->timestamp.tv_usec = us % 1000000;
            buffer->flags =
                device.monotonicTimestamps ? V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC : V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN;
            // Added after the clock flag is assigned, which would otherwise wipe it out.
            if (device.corruptFrames.count(delivered_)) buffer->flags |= V4L2_BUF_FLAG_ERROR;
            // Moves on last, since the lookups above need this frame's number. Corrupt and empty
            // frames count too, also towards the removal.
            ++delivered_;
            return 0;
        }
        return Fail(EAGAIN);
    }

    std::mutex mutex_;
    // Open descriptors, each pointing into `devices`.
    std::map<int, FakeV4l2Device*> fds_;
    // Only ever goes up, so a closed descriptor is not given out again and its late use gets
    // EBADF.
    int nextFd_ = 100;
    std::vector<Buffer> buffers_;
    uint32_t selectedSizeImage_ = 0;
    // Runs on across stops, new formats and reopening, so frame numbers and the removal point span
    // all sessions of this object.
    int delivered_ = 0;
    uint64_t fills_ = 0;
};
