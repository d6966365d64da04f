// A camera as plain C++: its formats in the device's own order, the chosen
// one, and a bounded wait for the next frame. Lives on the thread that reads
// it; Stop may come from the owner's thread while no Read runs, and a
// device is read again after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Native/CaptureFrame.h"
#include "Platform/Native/CaptureMemory.h"

// One format a camera offers. fourcc is V4L2's pixel format (YUYV, NV12,
// YU12 or MJPG).
struct VideoCaptureFormat {
    uint32_t fourcc = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rateNumerator = 0;  // frames per second, as a ratio
    uint32_t rateDenominator = 1;
    uint32_t stride = 0;           // bytes per row of the first plane; 0 for MJPG
    uint32_t frameBytes = 0;       // bytes of a raw frame at that stride; 0 for MJPG
    uint32_t aspectNumerator = 1;  // pixel aspect ratio
    uint32_t aspectDenominator = 1;
};

class VideoCapture {
public:
    virtual ~VideoCapture() = default;

    virtual const std::vector<VideoCaptureFormat>& Formats() const = 0;
    // Streams format `index` from the next Read on; false for no such format.
    virtual bool Select(size_t index) = 0;
    // Waits up to timeoutMs for the next frame.
    virtual CaptureResult Read(int timeoutMs, CaptureMemory& memory) = 0;
    // Ends streaming.
    virtual void Stop() = 0;
};
