// Turns one captured frame (NV12, I420/IYUV, YUY2 or MJPG bytes) into the
// planar 4:2:0 picture x264 encodes: libswscale for the raw formats, the
// mjpeg decoder first for MJPG. Used by one encoder thread at a time.
#pragma once

#include <cstdint>

#include "Platform/Codecs/AvPtr.h"
#include "Platform/Codecs/RawFrameLayout.h"
#include "Platform/Media/Guid.h"

class VideoFrameConverter {
public:
    // False for a subtype this converter does not take.
    static bool IsSupportedSubtype(REFGUID subtype);
    // The libav pixel format of a raw subtype; AV_PIX_FMT_NONE for MJPG and unknown ones.
    static AVPixelFormat RawFormatOf(REFGUID subtype);

    // E_INVALIDARG for an unsupported subtype, size or stride; E_FAIL when
    // libav fails. stride: the luma row pitch of raw frames (0: packed).
    HRESULT Open(REFGUID subtype, int width, int height, uint32_t stride = 0);
    // Writes the frame into target (AV_PIX_FMT_YUV420P, the opened size).
    // E_INVALIDARG when data is too short or does not decode to that size.
    HRESULT Convert(const uint8_t* data, size_t length, AVFrame* target);

private:
    HRESULT ConvertRaw(const uint8_t* data, size_t length, AVFrame* target);
    HRESULT ConvertMjpg(const uint8_t* data, size_t length, AVFrame* target);
    HRESULT Scale(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format, AVFrame* target);

    AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
    RawFrameLayout layout_;
    bool mjpg_ = false;
    int width_ = 0;
    int height_ = 0;
    SwsContextPtr scaler_;
    AvCodecContextPtr decoder_;
    AvPacketPtr packet_;
    AvFramePtr decoded_;
};
