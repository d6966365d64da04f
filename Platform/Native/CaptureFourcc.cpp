/*
 * Gives row and frame sizes for the raw camera formats. MJPG is taken as well but has no fixed
 * size, so it yields none.
 */
#include "Platform/Native/CaptureFourcc.h"

#include <linux/videodev2.h>

bool CaptureFourcc::IsTaken(uint32_t fourcc) { return IsRaw(fourcc) || fourcc == V4L2_PIX_FMT_MJPEG; }

bool CaptureFourcc::IsRaw(uint32_t fourcc) {
    return fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_YUV420 || fourcc == V4L2_PIX_FMT_YUYV;
}

std::optional<uint32_t> CaptureFourcc::PackedStride(uint32_t fourcc, uint32_t width) {
    if (fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_YUV420) return width;
    if (fourcc == V4L2_PIX_FMT_YUYV) return width * 2;
    return std::nullopt;
}

std::optional<uint32_t> CaptureFourcc::PackedFrameBytes(uint32_t fourcc, uint32_t width, uint32_t height) {
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    if (fourcc == V4L2_PIX_FMT_NV12 || fourcc == V4L2_PIX_FMT_YUV420) {
        // Odd sizes round the chroma planes up: a 5x3 picture has 15 luma bytes and two planes of
        // 3x2, 27 bytes in all.
        const uint64_t chroma = static_cast<uint64_t>((width + 1) / 2) * ((height + 1) / 2);
        return static_cast<uint32_t>(pixels + 2 * chroma);
    }
    if (fourcc == V4L2_PIX_FMT_YUYV) return static_cast<uint32_t>(pixels * 2);
    return std::nullopt;
}

uint64_t CaptureFourcc::FrameBytesAt(uint32_t fourcc, uint32_t stride, uint32_t height) {
    // 4:2:0 frames hold half as many chroma rows again; packed 4:2:2 one plane.
    const bool planar420 = fourcc != V4L2_PIX_FMT_YUYV;
    // A stride of 640 and 480 rows give 460800 bytes for NV12; YUYV with a stride of 1280 gives
    // 614400.
    return static_cast<uint64_t>(stride) * height * (planar420 ? 3 : 2) / 2;
}
