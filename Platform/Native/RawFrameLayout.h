// Where the planes of one raw camera frame lie: NV12 (Y, then interleaved
// UV at the luma stride), I420 (Y, U, V; chroma rows at half the luma
// stride) or YUY2 (one packed plane). The stride is the luma row pitch in
// bytes (V4L2's bytesperline), at least the packed row. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct RawFrameLayout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    size_t offsets[3] = {0, 0, 0};
    int strides[3] = {0, 0, 0};
    int planes = 0;
    // Bytes a frame must hold: up to the end of the last row's pixels.
    size_t minimumLength = 0;

    // None for an odd or empty size, or a stride shorter than the packed row
    // (0: packed). stride is what MF_MT_DEFAULT_STRIDE holds.
    static std::optional<RawFrameLayout> Of(AVPixelFormat format, int width, int height, uint32_t stride);
    // Packed row bytes of the luma (or the packed) plane.
    static int PackedStride(AVPixelFormat format, int width);
};
