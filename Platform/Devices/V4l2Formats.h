// The native media types of a V4L2 camera from its own enumeration (formats,
// then frame sizes, then frame intervals, in the device's order), and the
// mapping of pixel formats to subtypes: YUYV->YUY2, NV12, YU12->I420,
// MJPEG->MJPG. Formats without a mapping are left out.
#pragma once

#include <optional>
#include <vector>

#include "Platform/Devices/V4l2Handle.h"
#include "Platform/Media/MediaType.h"

class V4l2Formats {
public:
    static std::vector<ComPtr<IMFMediaType>> NativeTypes(V4l2Handle& device);
    static std::optional<GUID> SubtypeOf(uint32_t pixelFormat);
    static std::optional<uint32_t> PixelFormatOf(REFGUID subtype);

private:
    struct Size {
        uint32_t width, height;
    };
    struct Rate {
        uint32_t numerator, denominator;  // frames per second
    };
    static std::vector<Size> FrameSizes(V4l2Handle& device, uint32_t pixelFormat);
    static std::vector<Rate> FrameRates(V4l2Handle& device, uint32_t pixelFormat, Size size);
    static std::pair<uint32_t, uint32_t> PixelAspect(V4l2Handle& device);
};
