#include "Platform/Devices/DeviceMediaTypes.h"

#include <linux/videodev2.h>

#include "Platform/Native/CaptureFourcc.h"

namespace {

// A key missing on either side is a mismatch, so a request without a subtype matches nothing.
bool SameGuid(IMFMediaType* a, IMFMediaType* b, REFGUID key) {
    GUID va{}, vb{};
    return SUCCEEDED(a->GetGUID(key, &va)) && SUCCEEDED(b->GetGUID(key, &vb)) && va == vb;
}

// A key the request leaves out matches anything.
template <class T>
bool SameIfAsked(IMFMediaType* native, IMFMediaType* requested, REFGUID key,
                 HRESULT (IMFAttributes::*get)(REFGUID, T*)) {
    T asked{}, offered{};
    if (FAILED((requested->*get)(key, &asked))) return true;
    // Asked for but absent on the native type also fails the match.
    return SUCCEEDED((native->*get)(key, &offered)) && asked == offered;
}

}  // namespace

ComPtr<IMFMediaType> DeviceMediaTypes::Video(REFGUID subtype, UINT32 width, UINT32 height, UINT32 rateNumerator,
                                             UINT32 rateDenominator) {
    ComPtr<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(type.GetAddressOf()))) return nullptr;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, rateNumerator, rateDenominator);
    MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    if (const auto stride = DefaultStride(subtype, width)) type->SetUINT32(MF_MT_DEFAULT_STRIDE, *stride);
    // NV12 at 640x480 takes 307200 luma and 153600 chroma bytes, so the sample size is 460800.
    if (const auto bytes = RawFrameBytes(subtype, width, height)) {
        type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
        type->SetUINT32(MF_MT_SAMPLE_SIZE, *bytes);
    } else {
        type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, FALSE);
    }
    return type;
}

ComPtr<IMFMediaType> DeviceMediaTypes::Video(const VideoCaptureFormat& format) {
    const auto subtype = SubtypeOf(format.fourcc);
    if (!subtype) return nullptr;
    auto type = Video(*subtype, format.width, format.height, format.rateNumerator, format.rateDenominator);
    if (!type) return nullptr;
    if (format.stride != 0) type->SetUINT32(MF_MT_DEFAULT_STRIDE, format.stride);
    if (format.frameBytes != 0) type->SetUINT32(MF_MT_SAMPLE_SIZE, format.frameBytes);
    MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, format.aspectNumerator, format.aspectDenominator);
    return type;
}

std::optional<GUID> DeviceMediaTypes::SubtypeOf(uint32_t fourcc) {
    switch (fourcc) {
        case V4L2_PIX_FMT_YUYV: return MFVideoFormat_YUY2;
        case V4L2_PIX_FMT_NV12: return MFVideoFormat_NV12;
        case V4L2_PIX_FMT_YUV420: return MFVideoFormat_I420;
        case V4L2_PIX_FMT_MJPEG: return MFVideoFormat_MJPG;
        default: return std::nullopt;
    }
}

uint32_t DeviceMediaTypes::FourccOf(REFGUID subtype) {
    if (subtype == MFVideoFormat_YUY2) return V4L2_PIX_FMT_YUYV;
    if (subtype == MFVideoFormat_NV12) return V4L2_PIX_FMT_NV12;
    if (subtype == MFVideoFormat_I420) return V4L2_PIX_FMT_YUV420;
    if (subtype == MFVideoFormat_MJPG) return V4L2_PIX_FMT_MJPEG;
    return 0;
}

ComPtr<IMFMediaType> DeviceMediaTypes::Pcm(UINT32 sampleRate, UINT32 channels) {
    ComPtr<IMFMediaType> type;
    if (FAILED(MFCreateMediaType(type.GetAddressOf()))) return nullptr;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, sampleRate);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // A block is one 16-bit sample per channel: stereo at 48000 Hz gives 4 bytes per block and
    // 192000 per second.
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * 2);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, sampleRate * channels * 2);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    return type;
}

std::optional<UINT32> DeviceMediaTypes::RawFrameBytes(REFGUID subtype, UINT32 width, UINT32 height) {
    return CaptureFourcc::PackedFrameBytes(FourccOf(subtype), width, height);
}

std::optional<UINT32> DeviceMediaTypes::DefaultStride(REFGUID subtype, UINT32 width) {
    return CaptureFourcc::PackedStride(FourccOf(subtype), width);
}

bool DeviceMediaTypes::Matches(IMFMediaType* native, IMFMediaType* requested) {
    if (native == nullptr || requested == nullptr) return false;
    if (!SameGuid(native, requested, MF_MT_MAJOR_TYPE) || !SameGuid(native, requested, MF_MT_SUBTYPE)) return false;
    GUID major{};
    native->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (major == MFMediaType_Video) {
        // Each key packs two 32-bit halves that are compared unreduced, so a rate of 60/2 does not
        // match 30/1.
        return SameIfAsked<UINT64>(native, requested, MF_MT_FRAME_SIZE, &IMFAttributes::GetUINT64) &&
               SameIfAsked<UINT64>(native, requested, MF_MT_FRAME_RATE, &IMFAttributes::GetUINT64);
    }
    return SameIfAsked<UINT32>(native, requested, MF_MT_AUDIO_SAMPLES_PER_SECOND, &IMFAttributes::GetUINT32) &&
           SameIfAsked<UINT32>(native, requested, MF_MT_AUDIO_NUM_CHANNELS, &IMFAttributes::GetUINT32) &&
           SameIfAsked<UINT32>(native, requested, MF_MT_AUDIO_BITS_PER_SAMPLE, &IMFAttributes::GetUINT32);
}
