// The formats of a V4L2 camera from its own enumeration (formats, then frame
// sizes, then frame intervals, in the device's order). Only YUYV, NV12, YU12
// and MJPEG are taken, and no format a multi-planar device keeps in more
// than one plane. Raw formats carry the row pitch the driver proposes
// (VIDIOC_TRY_FMT's bytesperline) when it exceeds the packed row.
#pragma once

#include <linux/videodev2.h>

#include <vector>

#include "Platform/Native/V4l2Handle.h"
#include "Platform/Native/VideoCapture.h"

class V4l2Formats {
public:
    // bufferType: V4L2_BUF_TYPE_VIDEO_CAPTURE or V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE.
    static std::vector<VideoCaptureFormat> Formats(V4l2Handle& device, uint32_t bufferType);
    // Fills a format request of either buffer type.
    static void Request(uint32_t bufferType, uint32_t pixelFormat, uint32_t width, uint32_t height,
                        v4l2_format* format);
    // The pitch and image size the driver answered; false for a multi-planar
    // answer in more than one plane.
    static bool Answer(const v4l2_format& format, uint32_t* bytesPerLine, uint32_t* sizeImage);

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
    // False when the device keeps the format in several planes.
    static bool ApplyProposedStride(V4l2Handle& device, uint32_t bufferType, VideoCaptureFormat* format);
};
