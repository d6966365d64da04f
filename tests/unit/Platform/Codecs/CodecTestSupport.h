// Helpers of the codec tests: media types as the runners build them,
// synthetic frames, and libavcodec decoders that check what the encoders give.
#pragma once

#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Platform/Native/AvPtr.h"
#include "Platform/Media/Transform.h"
#include "tests/support/SampleBytes.h"

namespace codec_test {

inline ComPtr<IMFMediaType> CameraType(REFGUID subtype, UINT32 width, UINT32 height) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.ReleaseAndGetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
    MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    return type;
}

// The H.264 output type as the encoder runner derives it from the camera's.
inline ComPtr<IMFMediaType> H264OutputType(IMFMediaType* camera) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.ReleaseAndGetAddressOf());
    camera->CopyAllItems(type.Get());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    type->SetUINT32(MF_MT_AVG_BITRATE, 3000000);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    type->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Base);
    return type;
}

inline ComPtr<IMFSample> SampleWith(const std::vector<uint8_t>& bytes, LONGLONG time) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.ReleaseAndGetAddressOf());
    MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), buffer.ReleaseAndGetAddressOf());
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    return sample;
}

inline ComPtr<IMFSample> EmptySample(DWORD size) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.ReleaseAndGetAddressOf());
    MFCreateMemoryBuffer(size, buffer.ReleaseAndGetAddressOf());
    sample->AddBuffer(buffer.Get());
    return sample;
}

// A moving gradient in planar 4:2:0, frame n.
inline AvFramePtr PatternFrame(int width, int height, int n) {
    AvFramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame.get(), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y + 3 * n);
    for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + x - n);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(128 + y + n);
        }
    return frame;
}

// The pattern frame packed as the camera delivers subtype.
std::vector<uint8_t> PackedFrame(REFGUID subtype, int width, int height, int n);

// NAL unit types of an Annex B stream, in order.
std::vector<int> NalTypes(const std::vector<uint8_t>& annexB);

struct DecodeResult {
    int frames = 0;
    int width = 0;
    int height = 0;
    int errors = 0;
};
// Decodes Annex B pictures one access unit at a time with libavcodec's h264 decoder.
DecodeResult DecodeH264(const std::vector<std::vector<uint8_t>>& pictures);

struct AacDecodeResult {
    int64_t samples = 0;  // per channel
    int channels = 0;
    int sampleRate = 0;
    int errors = 0;
};
// Decodes raw AAC access units with the given AudioSpecificConfig.
AacDecodeResult DecodeAac(const std::vector<std::vector<uint8_t>>& units, const std::vector<uint8_t>& config);

}  // namespace codec_test
