/*
 * Builds a camera's media types by walking the driver's enumerations and translates between V4L2
 * pixel formats and media subtypes. NativeTypes nests the walk: each mapped format, each of its
 * sizes, each rate of that size gives one candidate type, which ApplyProposedStride then corrects
 * or rejects. Request and Answer hide the difference between the single-planar and multi-planar
 * layouts of v4l2_format; they serve both the trial here and the real format call when streaming
 * starts.
 */
#include "Platform/Devices/V4l2Formats.h"

#include <linux/videodev2.h>

#include <algorithm>

#include "Platform/Devices/DeviceMediaTypes.h"

namespace {
// Devices that enumerate no intervals are taken at the common camera rate.
constexpr uint32_t kDefaultFps = 30;
}  // namespace

std::optional<GUID> V4l2Formats::SubtypeOf(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV: return MFVideoFormat_YUY2;
        case V4L2_PIX_FMT_NV12: return MFVideoFormat_NV12;
        case V4L2_PIX_FMT_YUV420: return MFVideoFormat_I420;
        case V4L2_PIX_FMT_MJPEG: return MFVideoFormat_MJPG;
        default: return std::nullopt;
    }
}

// The inverse of SubtypeOf. A format added to one must be added to the other, or a type could be
// listed that cannot be requested when streaming starts.
std::optional<uint32_t> V4l2Formats::PixelFormatOf(REFGUID subtype) {
    if (subtype == MFVideoFormat_YUY2) return V4L2_PIX_FMT_YUYV;
    if (subtype == MFVideoFormat_NV12) return V4L2_PIX_FMT_NV12;
    if (subtype == MFVideoFormat_I420) return V4L2_PIX_FMT_YUV420;
    if (subtype == MFVideoFormat_MJPG) return V4L2_PIX_FMT_MJPEG;
    return std::nullopt;
}

std::vector<V4l2Formats::Size> V4l2Formats::FrameSizes(V4l2Handle& device, uint32_t pixelFormat) {
    std::vector<Size> sizes;
    v4l2_frmsizeenum size{};
    size.pixel_format = pixelFormat;
    // The driver ends the list by failing the call for an index past the last entry. A failure at
    // index 0 leaves the list empty, and the format then yields no types.
    for (size.index = 0; device.Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({size.discrete.width, size.discrete.height});
        } else {
            // Stepwise or continuous: the largest size stands for the range.
            sizes.push_back({size.stepwise.max_width, size.stepwise.max_height});
            // A range is described by a single entry, so there is no further index to ask for.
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
    // For a range, the shortest interval is taken, which is the highest rate. An interval of 1/30
    // s is stored as the rate 30/1.
    for (interval.index = 0; device.Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        // An interval is seconds per frame; the rate is its inverse.
        const v4l2_fract& fraction =
            interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        // A zero term would give a rate of zero or a division by zero, so such an entry is passed
        // over.
        if (fraction.numerator != 0 && fraction.denominator != 0)
            rates.push_back({fraction.denominator, fraction.numerator});
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
    }
    // The result is never empty, so each listed size gets at least one candidate type.
    if (rates.empty()) rates.push_back({kDefaultFps, 1});
    return rates;
}

std::pair<uint32_t, uint32_t> V4l2Formats::PixelAspect(V4l2Handle& device) {
    v4l2_cropcap crop{};
    crop.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device.Ioctl(VIDIOC_CROPCAP, &crop) == 0 && crop.pixelaspect.numerator && crop.pixelaspect.denominator)
        return {crop.pixelaspect.numerator, crop.pixelaspect.denominator};
    // Square pixels are assumed when the driver does not answer or a term is zero.
    return {1, 1};
}

void V4l2Formats::Request(uint32_t bufferType, uint32_t pixelFormat, uint32_t width, uint32_t height,
                          v4l2_format* format) {
    *format = v4l2_format{};
    format->type = bufferType;
    // pix and pix_mp are members of one union, so just the one that matches the buffer type may be
    // filled. The pitch stays zero in both, leaving it to the driver.
    if (bufferType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        format->fmt.pix_mp.width = width;
        format->fmt.pix_mp.height = height;
        format->fmt.pix_mp.pixelformat = pixelFormat;
        format->fmt.pix_mp.field = V4L2_FIELD_ANY;
        // This is a wish; the driver may answer with more planes, which Answer detects.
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
    // The outputs are left untouched on this path, so callers must test the result before using
    // them.
    if (format.fmt.pix_mp.num_planes != 1) return false;
    *bytesPerLine = format.fmt.pix_mp.plane_fmt[0].bytesperline;
    *sizeImage = format.fmt.pix_mp.plane_fmt[0].sizeimage;
    return true;
}

bool V4l2Formats::ApplyProposedStride(V4l2Handle& device, uint32_t bufferType, uint32_t pixelFormat, Size size,
                                      IMFMediaType* type) {
    v4l2_format format{};
    // VIDIOC_TRY_FMT negotiates like VIDIOC_S_FMT but leaves the device's current format alone, so
    // it can be repeated for each candidate.
    Request(bufferType, pixelFormat, size.width, size.height, &format);
    // A driver without VIDIOC_TRY_FMT is taken at the packed stride.
    if (device.Ioctl(VIDIOC_TRY_FMT, &format) != 0) return true;
    uint32_t bytesPerLine = 0, sizeImage = 0;
    if (!Answer(format, &bytesPerLine, &sizeImage)) return false;
    // A driver that proposes another size says nothing about this one's rows.
    if (format.fmt.pix.width != size.width || format.fmt.pix.height != size.height) return true;
    const UINT32 packed = MFGetAttributeUINT32(type, MF_MT_DEFAULT_STRIDE, 0);
    // Zero means the type carries no stride to correct. Otherwise the pitch is only ever raised,
    // when the driver pads its rows.
    if (packed == 0 || bytesPerLine <= packed) return true;
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, bytesPerLine);
    // 4:2:0 frames hold half as many chroma rows again; packed 4:2:2 one plane.
    const bool planar420 = pixelFormat != V4L2_PIX_FMT_YUYV;
    // NV12 at 1920x1080 with rows padded to 2048 bytes: 2048 * 1080 * 3 / 2 = 3,317,760. YUYV at
    // 1280x720 with a pitch of 2,624: 2624 * 720 * 2 / 2 = 1,889,280. The 64-bit product cannot
    // wrap before the division.
    const uint64_t bytes = static_cast<uint64_t>(bytesPerLine) * size.height * (planar420 ? 3 : 2) / 2;
    // The driver may want more room than the rows add up to, so the larger figure wins.
    type->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(std::max<uint64_t>(bytes, sizeImage)));
    return true;
}

// The position in the returned list is the index that V4l2Camera::SelectNativeType takes, so the
// order matters to callers.
std::vector<ComPtr<IMFMediaType>> V4l2Formats::NativeTypes(V4l2Handle& device, uint32_t bufferType) {
    std::vector<ComPtr<IMFMediaType>> types;
    const auto [aspectNumerator, aspectDenominator] = PixelAspect(device);
    v4l2_fmtdesc format{};
    format.type = bufferType;
    for (format.index = 0; device.Ioctl(VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        const auto subtype = SubtypeOf(format.pixelformat);
        if (!subtype) continue;
        for (const Size& size : FrameSizes(device, format.pixelformat)) {
            for (const Rate& rate : FrameRates(device, format.pixelformat, size)) {
                auto type =
                    DeviceMediaTypes::Video(*subtype, size.width, size.height, rate.numerator, rate.denominator);
                if (!type) continue;
                if (!ApplyProposedStride(device, bufferType, format.pixelformat, size, type.Get())) continue;
                MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, aspectNumerator, aspectDenominator);
                types.push_back(type);
            }
        }
    }
    return types;
}
