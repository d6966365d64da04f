// What one read of a capture device gives: a frame (or a PCM chunk), a time
// out with nothing, or the device's failure. Plain data.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Native/FrameLease.h"

enum class CaptureStatus {
    Frame,    // `frame` holds what arrived
    Timeout,  // nothing within the time-out
    Lost,     // the device failed or disappeared; it stays failed
    Error,    // the frame could not be produced (memory, a test clip, a coder)
};

// A view of the captured bytes. Without a lease they lie in the memory the
// reader lent (CaptureMemory); with one, in the device's own memory, valid
// for as long as the lease is held.
struct CaptureFrame {
    uint8_t* data = nullptr;
    size_t length = 0;     // bytes of the frame
    size_t capacity = 0;   // bytes of the memory viewed, at least length
    uint32_t stride = 0;   // row pitch of the first plane of a raw picture; 0 otherwise
    int64_t time = 0;      // capture time on CLOCK_MONOTONIC, 100-ns units
    int64_t duration = 0;  // 100-ns units; 0 when the device does not say
    FrameLease lease;
};

struct CaptureResult {
    CaptureStatus status = CaptureStatus::Timeout;
    CaptureFrame frame;  // set for CaptureStatus::Frame
};
