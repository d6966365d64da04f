/*
 * Computes plane offsets, strides and the least byte count of a raw frame from its format, size
 * and row pitch, without touching pixels.
 */
#include "Platform/Native/RawFrameLayout.h"

#include <limits>

int RawFrameLayout::PackedStride(AVPixelFormat format, int width) {
    return format == AV_PIX_FMT_YUYV422 ? width * 2 : width;
}

std::optional<RawFrameLayout> RawFrameLayout::Of(AVPixelFormat format, int width, int height, uint32_t stride) {
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) return std::nullopt;
    if (format != AV_PIX_FMT_NV12 && format != AV_PIX_FMT_YUV420P && format != AV_PIX_FMT_YUYV422) return std::nullopt;
    const int packed = PackedStride(format, width);
    if (stride == 0) stride = static_cast<uint32_t>(packed);
    // Strides are kept as int, so a negative pitch stored unsigned, such as 0xFFFFFD80, is
    // refused. An odd I420 pitch cannot be halved for chroma.
    if (stride < static_cast<uint32_t>(packed) || stride > static_cast<uint32_t>(std::numeric_limits<int>::max()) ||
        (format == AV_PIX_FMT_YUV420P && stride % 2 != 0))
        return std::nullopt;
    RawFrameLayout layout;
    layout.format = format;
    const size_t pitch = stride;
    const size_t rows = static_cast<size_t>(height);
    layout.strides[0] = static_cast<int>(stride);
    switch (format) {
        case AV_PIX_FMT_NV12:
            layout.planes = 2;
            layout.offsets[1] = pitch * rows;
            layout.strides[1] = static_cast<int>(stride);
            // The last row counts only its pixels, not its padding: 640x480 at pitch 704 needs
            // 337920 + 704 * 239 + 640 = 506816 bytes.
            layout.minimumLength = layout.offsets[1] + pitch * (rows / 2 - 1) + static_cast<size_t>(width);
            break;
        case AV_PIX_FMT_YUV420P:
            layout.planes = 3;
            layout.offsets[1] = pitch * rows;
            // V follows U's height / 2 rows of half pitch: for 640x480 at pitch 704 it starts at
            // 337920 + 352 * 240 = 422400.
            layout.offsets[2] = layout.offsets[1] + pitch / 2 * (rows / 2);
            layout.strides[1] = layout.strides[2] = static_cast<int>(stride / 2);
            layout.minimumLength = layout.offsets[2] + pitch / 2 * (rows / 2 - 1) + static_cast<size_t>(width / 2);
            break;
        default:
            layout.planes = 1;
            layout.minimumLength = pitch * (rows - 1) + static_cast<size_t>(packed);
            break;
    }
    return layout;
}
