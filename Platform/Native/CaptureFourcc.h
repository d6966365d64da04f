// The pixel formats the cameras deliver, by V4L2 fourcc: packed rows and
// frame sizes of the raw ones (NV12, YU12, YUYV), and which are taken at all
// (those and MJPG). Pure.
#pragma once

#include <cstdint>
#include <optional>

class CaptureFourcc {
public:
    static bool IsTaken(uint32_t fourcc);
    static bool IsRaw(uint32_t fourcc);
    // Bytes of one packed row of the first plane; none for MJPG and others.
    static std::optional<uint32_t> PackedStride(uint32_t fourcc, uint32_t width);
    // Bytes of one packed frame; none for MJPG and others.
    static std::optional<uint32_t> PackedFrameBytes(uint32_t fourcc, uint32_t width, uint32_t height);
    // Bytes of one frame with rows of `stride` (at least the packed row).
    static uint64_t FrameBytesAt(uint32_t fourcc, uint32_t stride, uint32_t height);
};
