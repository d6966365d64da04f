/*
 * Flattens a camera's nested V4L2 enumerations into one list of capture formats. Formats crosses
 * each accepted pixel format's frame sizes with the rates at each size; a combination starts from
 * the packed row and frame size and is then adjusted to what the driver proposes. Request and
 * Answer hide the difference between the single-planar and multi-planar layouts of v4l2_format.
 * Nothing is kept between calls, and VIDIOC_TRY_FMT leaves the device's current format as it was.
 */
#include "Platform/Native/V4l2Formats.h"

#include <linux/videodev2.h>

#include <algorithm>

#include "Platform/Native/CaptureFourcc.h"

namespace {
// Devices that enumerate no intervals are taken at the common camera rate.
constexpr uint32_t kDefaultFps = 30;
}  // namespace

std::vector<V4l2Formats::Size> V4l2Formats::FrameSizes(V4l2Handle& device, uint32_t pixelFormat) {
    std::vector<Size> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = pixelFormat;
    // The driver answers one entry per index and fails past the last, which ends the loop. If
    // index 0 already fails, the list stays empty and Formats offers nothing for this pixel
    // format.
    for (size.index = 0; device.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({size.discrete.width, size.discrete.height});
        } else {
            // Stepwise or continuous: the largest size stands for the range.
            sizes.push_back({size.stepwise.max_width, size.stepwise.max_height});
            break;
        }
    }
    return sizes;
}

std::vector<V4l2Formats::Rate> V4l2Formats::FrameRates(V4l2Handle& device, uint32_t pixelFormat, Size frameSize) {
    std::vector<Rate> rates;
    v4l2_frmivalenum interval{};
    interval.pixel_format = pixelFormat;
    interval.width = frameSize.width;
    interval.height = frameSize.height;
    for (interval.index = 0; device.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        // An interval is seconds per frame; the rate is its inverse.
        const v4l2_fract& fraction =
            interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        // Swapping the fraction gives frames per second: 1/30 s becomes 30/1, and 1001/30000
        // becomes 30000/1001 without rounding. A zero on either side makes no usable rate and is
        // dropped. For a range, the minimum interval is the highest rate.
        if (fraction.numerator != 0 && fraction.denominator != 0)
            rates.push_back({fraction.denominator, fraction.numerator});
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
    }
    if (rates.empty()) rates.push_back({kDefaultFps, 1});
    return rates;
}

std::pair<uint32_t, uint32_t> V4l2Formats::PixelAspect(V4l2Handle& device) {
    v4l2_cropcap crop{};
    crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Both terms must be non-zero to form a ratio; a device that fails the call or leaves one at
    // zero is taken to have square pixels.
    if (device.Ioctl(VIDIOC_CROPCAP, &crop) == 0 && crop.pixelaspect.numerator && crop.pixelaspect.denominator)
        return {crop.pixelaspect.numerator, crop.pixelaspect.denominator};
    return {1, 1};
}

void V4l2Formats::Request(uint32_t bufferType, uint32_t pixelFormat, uint32_t width, uint32_t height,
                          v4l2_format* format) {
    *format = v4l2_format{};
    format->type = bufferType;
    if (bufferType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        format->fmt.pix_mp.width = width;
        format->fmt.pix_mp.height = height;
        format->fmt.pix_mp.pixelformat = pixelFormat;
        format->fmt.pix_mp.field = V4L2_FIELD_ANY;
        // V4l2Stream maps one plane per buffer. The driver may still answer with more, which
        // Answer turns down.
        format->fmt.pix_mp.num_planes = 1;
    } else {
        format->fmt.pix.width = width;
        format->fmt.pix.height = height;
        format->fmt.pix.pixelformat = pixelFormat;
        format->fmt.pix.field = V4L2_FIELD_ANY;
    }
}

bool V4l2Formats::Answer(const v4l2_format& format, uint32_t* bytesPerLine, uint32_t* sizeImage) {
    if (format.type != V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        *bytesPerLine = format.fmt.pix.bytesperline;
        *sizeImage = format.fmt.pix.sizeimage;
        return true;
    }
    if (format.fmt.pix_mp.num_planes != 1) return false;
    *bytesPerLine = format.fmt.pix_mp.plane_fmt[0].bytesperline;
    *sizeImage = format.fmt.pix_mp.plane_fmt[0].sizeimage;
    return true;
}

bool V4l2Formats::ApplyProposedStride(V4l2Handle& device, uint32_t bufferType, VideoCaptureFormat* proposed) {
    v4l2_format format{};
    Request(bufferType, proposed->fourcc, proposed->width, proposed->height, &format);
    // A driver without VIDIOC_TRY_FMT is taken at the packed stride.
    if (device.Ioctl(VIDIOC_TRY_FMT, &format) != 0) return true;
    uint32_t bytesPerLine = 0, sizeImage = 0;
    if (!Answer(format, &bytesPerLine, &sizeImage)) return false;
    // A driver that proposes another size says nothing about this one's rows.
    if (format.fmt.pix.width != proposed->width || format.fmt.pix.height != proposed->height) return true;
    // Rows are only ever widened: with a packed row of 1280 bytes, an answer of 1344 is taken over
    // and one of 1280 or less changes nothing. A stride of 0 marks a format without fixed rows,
    // such as MJPG, and stays 0.
    if (proposed->stride == 0 || bytesPerLine <= proposed->stride) return true;
    proposed->stride = bytesPerLine;
    // The driver's image size may include padding beyond the rows, so the larger of the two is
    // kept.
    const uint64_t bytes = CaptureFourcc::FrameBytesAt(proposed->fourcc, bytesPerLine, proposed->height);
    proposed->frameBytes = static_cast<uint32_t>(std::max<uint64_t>(bytes, sizeImage));
    return true;
}

std::vector<VideoCaptureFormat> V4l2Formats::Formats(V4l2Handle& device, uint32_t bufferType) {
    std::vector<VideoCaptureFormat> formats;
    const auto [aspectNumerator, aspectDenominator] = PixelAspect(device);
    v4l2_fmtdesc description{};
    description.type = bufferType;
    for (description.index = 0; device.Ioctl(VIDIOC_ENUM_FMT, &description) == 0; ++description.index) {
        const uint32_t fourcc = description.pixelformat;
        if (!CaptureFourcc::IsTaken(fourcc)) continue;
        for (const Size& size : FrameSizes(device, fourcc)) {
            for (const Rate& rate : FrameRates(device, fourcc, size)) {
                VideoCaptureFormat format{fourcc, size.width, size.height, rate.numerator, rate.denominator};
                format.stride = CaptureFourcc::PackedStride(fourcc, size.width).value_or(0);
                format.frameBytes = CaptureFourcc::PackedFrameBytes(fourcc, size.width, size.height).value_or(0);
                format.aspectNumerator = aspectNumerator;
                format.aspectDenominator = aspectDenominator;
                // Only this combination is left out; the others of the same pixel format are still
                // tried.
                if (!ApplyProposedStride(device, bufferType, &format)) continue;
                formats.push_back(format);
            }
        }
    }
    return formats;
}
