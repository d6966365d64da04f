#include "Platform/Codecs/H264MediaType.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace H264MediaType {

namespace {

constexpr UINT32 kMaxDimension = 8192;
constexpr UINT32 kMaxFramesPerSecond = 240;

HRESULT Invalid(const std::string& what, const char* function) {
    NUV_LOG_ERROR(what, function);
    return MF_E_INVALIDMEDIATYPE;
}

bool UsableSize(UINT32 width, UINT32 height) {
    return width != 0 && height != 0 && width % 2 == 0 && height % 2 == 0 && width <= kMaxDimension &&
           height <= kMaxDimension;
}

}  // namespace

HRESULT ParseOutput(IMFMediaType* type, H264EncoderSettings* settings) {
    static constexpr const char* kFunction = "H264MediaType::ParseOutput";
    GUID major{}, subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video)
        return Invalid("Output type is not video", kFunction);
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_H264)
        return Invalid("Output subtype is not H.264", kFunction);
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0, bitRate = 0;
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || !UsableSize(width, height))
        return Invalid(stringf("Output frame size missing or unsupported: %ux%u", width, height), kFunction);
    if (FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) || numerator == 0 ||
        denominator == 0 || numerator / denominator > kMaxFramesPerSecond)
        return Invalid(stringf("Output frame rate missing or unsupported: %u/%u", numerator, denominator), kFunction);
    if (FAILED(type->GetUINT32(MF_MT_AVG_BITRATE, &bitRate)) || bitRate == 0)
        return Invalid("Output bit rate missing", kFunction);
    const UINT32 profile = MFGetAttributeUINT32(type, MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Base);
    if (profile != eAVEncH264VProfile_Base && profile != eAVEncH264VProfile_Main && profile != eAVEncH264VProfile_High)
        return Invalid(stringf("Unsupported H.264 profile: %u", profile), kFunction);
    settings->width = static_cast<int>(width);
    settings->height = static_cast<int>(height);
    settings->fpsNumerator = static_cast<int>(numerator);
    settings->fpsDenominator = static_cast<int>(denominator);
    settings->bitRate = bitRate;
    settings->profile = static_cast<int>(profile);
    return S_OK;
}

std::optional<PixelFormat> PixelFormatOf(REFGUID subtype) {
    if (subtype == MFVideoFormat_NV12) return PixelFormat::Nv12;
    if (subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_IYUV) return PixelFormat::I420;
    if (subtype == MFVideoFormat_YUY2) return PixelFormat::Yuy2;
    if (subtype == MFVideoFormat_MJPG) return PixelFormat::Mjpeg;
    return std::nullopt;
}

HRESULT CheckInput(IMFMediaType* type, const H264EncoderSettings& output, GUID* subtype, uint32_t* stride,
                   UINT32* width, UINT32* height) {
    static constexpr const char* kFunction = "H264MediaType::CheckInput";
    GUID major{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, subtype)) || !PixelFormatOf(*subtype))
        return Invalid("Input type is not NV12, I420, IYUV, YUY2 or MJPG video", kFunction);
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, width, height)) || !UsableSize(*width, *height))
        return Invalid(stringf("Input frame size missing or unsupported: %ux%u (output %dx%d)", *width, *height,
                               output.width, output.height),
                       kFunction);
    *stride = MFGetAttributeUINT32(type, MF_MT_DEFAULT_STRIDE, 0);
    const AVPixelFormat raw = PixelConverter::RawFormatOf(*PixelFormatOf(*subtype));
    if (raw != AV_PIX_FMT_NONE &&
        !RawFrameLayout::Of(raw, static_cast<int>(*width), static_cast<int>(*height), *stride))
        return Invalid(
            stringf("Input stride %d does not fit frames of %ux%u", static_cast<int>(*stride), *width, *height),
            kFunction);
    return S_OK;
}

}  // namespace H264MediaType
