// Media types of capture devices and the sizes derived from them.
#pragma once

#include <optional>

#include "Platform/Media/MediaType.h"
#include "Platform/Native/VideoCapture.h"

class DeviceMediaTypes {
public:
    // A raw or MJPG camera type: frame size, rate, square pixels,
    // progressive, default stride and sample size for raw formats.
    static ComPtr<IMFMediaType> Video(REFGUID subtype, UINT32 width, UINT32 height, UINT32 rateNumerator,
                                      UINT32 rateDenominator);
    // The type of a camera's format: as above, with the format's row pitch,
    // frame size and pixel aspect; null for a pixel format without a subtype.
    static ComPtr<IMFMediaType> Video(const VideoCaptureFormat& format);
    // YUYV->YUY2, NV12, YU12->I420, MJPEG->MJPG.
    static std::optional<GUID> SubtypeOf(uint32_t fourcc);
    // The other way round; 0 for other subtypes.
    static uint32_t FourccOf(REFGUID subtype);
    // 16-bit interleaved PCM.
    static ComPtr<IMFMediaType> Pcm(UINT32 sampleRate, UINT32 channels);
    // Bytes of one raw frame (NV12, I420, YUY2), or none for other subtypes.
    static std::optional<UINT32> RawFrameBytes(REFGUID subtype, UINT32 width, UINT32 height);
    // Bytes of one row of the first plane, or none for compressed subtypes.
    static std::optional<UINT32> DefaultStride(REFGUID subtype, UINT32 width);
    // Whether a native type can deliver the requested type as is: same
    // major type and subtype, and for video the same frame size and rate
    // (when asked), for audio the same rate, channels and sample bits.
    static bool Matches(IMFMediaType* native, IMFMediaType* requested);
};
