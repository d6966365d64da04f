// Turns one captured frame (NV12, I420, YUY2 at their row pitch, or a JPEG)
// into the planar 4:2:0 picture x264 encodes: libswscale for the raw
// formats, the mjpeg decoder first for MJPEG. Used by one encoder thread at a
// time.
#pragma once

#include <cstdint>

#include "Platform/Native/AvPtr.h"
#include "Platform/Native/RawFrameLayout.h"
#include "Platform/Native/VideoFrame.h"

class PixelConverter {
public:
    // The libav pixel format of a raw format; AV_PIX_FMT_NONE for MJPEG.
    static AVPixelFormat RawFormatOf(PixelFormat format);

    // False for an odd or empty size, a stride that does not fit (0: packed
    // rows) or when libav cannot decode MJPEG. Frames of width x height are
    // scaled to outWidth x outHeight (0: not scaled).
    bool Open(PixelFormat format, int width, int height, uint32_t stride = 0, int outWidth = 0, int outHeight = 0);
    // Writes the frame into target (AV_PIX_FMT_YUV420P or NV12, the opened output size);
    // false when the frame is too short, does not decode to that size or
    // libav fails (logged).
    bool Convert(const uint8_t* data, size_t length, AVFrame* target);

private:
    bool ConvertRaw(const uint8_t* data, size_t length, AVFrame* target);
    bool ConvertMjpg(const uint8_t* data, size_t length, AVFrame* target);
    bool Scale(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format, AVFrame* target);

    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
    RawFrameLayout layout_;
    bool mjpg_ = false;
    int width_ = 0;
    int height_ = 0;
    int outWidth_ = 0;
    int outHeight_ = 0;
    SwsContextPtr scaler_;
    AvCodecContextPtr decoder_;
    AvPacketPtr packet_;
    AvFramePtr decoded_;
};
