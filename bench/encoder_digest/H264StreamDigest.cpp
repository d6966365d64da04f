// nuv-h264-digest: the MD5 of every picture, its time and key flag, and of
// the parameter sets, that the software H.264 encoder transform makes of a
// fixed input, configured as the encoder runner configures it (low latency,
// slice control, 3 Mbit/s, 30/1, Baseline). Each raw format, packed and at a
// padded stride, with a forced key frame and a drain in the middle. Two
// builds encode a given input byte for byte alike when their outputs match:
//   nuv-h264-digest > before.txt   (one build)
//   nuv-h264-digest > after.txt    (the other)
//   diff before.txt after.txt
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "Platform/Codecs/H264EncoderTransform.h"
#include "tests/unit/Platform/Codecs/CodecTestSupport.h"

namespace {

using namespace codec_test;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 75;          // more than 2 s: the encoder's own IDR comes too
constexpr int kForcedKeyFrame = 10;  // as a viewer that lost video asks
constexpr int kDrainAfter = 40;      // as a new stream after a drain
constexpr LONGLONG kFrameTime = 333333;

struct Case {
    const char* name;
    const GUID* subtype;
    int stride;  // 0: packed rows
};

std::string Md5(const uint8_t* data, size_t size) {
    uint8_t sum[16];
    av_md5_sum(sum, data, size);
    std::string text;
    for (const uint8_t byte : sum) text += "0123456789abcdef"[byte >> 4], text += "0123456789abcdef"[byte & 15];
    return text;
}

// The packed frame with each row widened to stride (planes keep their order).
std::vector<uint8_t> Padded(const std::vector<uint8_t>& packed, const Case& c) {
    if (c.stride == 0) return packed;
    const bool yuy2 = *c.subtype == MFVideoFormat_YUY2;
    const int rowBytes = yuy2 ? 2 * kWidth : kWidth;
    std::vector<uint8_t> out;
    size_t at = 0;
    // Luma (or the YUY2 rows), then chroma: NV12 one plane of half-height
    // rows of full width, I420 two planes of half-width rows at half stride.
    const auto copyRows = [&](int rows, int bytes, int stride) {
        for (int y = 0; y < rows; ++y) {
            out.insert(out.end(), packed.begin() + static_cast<long>(at),
                       packed.begin() + static_cast<long>(at + bytes));
            out.resize(out.size() + static_cast<size_t>(stride - bytes), 0x10);
            at += static_cast<size_t>(bytes);
        }
    };
    copyRows(kHeight, rowBytes, c.stride);
    if (*c.subtype == MFVideoFormat_NV12) copyRows(kHeight / 2, kWidth, c.stride);
    if (*c.subtype == MFVideoFormat_I420) {
        copyRows(kHeight / 2, kWidth / 2, c.stride / 2);
        copyRows(kHeight / 2, kWidth / 2, c.stride / 2);
    }
    return out;
}

void Configure(IMFTransform* transform, const Case& c) {
    ComPtr<IMFAttributes> attributes;
    transform->GetAttributes(attributes.ReleaseAndGetAddressOf());
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
    ComPtr<ICodecAPI> codecApi;
    transform->QueryInterface(IID_PPV_ARGS(codecApi.GetAddressOf()));
    VARIANT mode{VT_UI4, eAVEncSliceControlMode_Bits, 0, false};
    VARIANT size{VT_UI4, 10000000, 0, false};
    codecApi->SetValue(&CODECAPI_AVEncSliceControlMode, &mode);
    codecApi->SetValue(&CODECAPI_AVEncSliceControlSize, &size);
    ComPtr<IMFMediaType> camera = CameraType(*c.subtype, kWidth, kHeight);
    if (c.stride != 0) camera->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(c.stride));
    ComPtr<IMFMediaType> output = H264OutputType(camera.Get());
    transform->SetOutputType(0, output.Get(), 0);
    transform->SetInputType(0, camera.Get(), 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    ComPtr<IMFMediaType> current;
    transform->GetOutputCurrentType(0, current.GetAddressOf());
    UINT32 headerSize = 0;
    current->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &headerSize);
    std::vector<UINT8> header(headerSize);
    current->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), headerSize, &headerSize);
    std::printf("%s header %s\n", c.name, Md5(header.data(), header.size()).c_str());
}

// Writes every picture that waits: its number, time, key flag (an IDR slice in it) and MD5.
void Collect(IMFTransform* transform, const Case& c, int* pictures) {
    MFT_OUTPUT_STREAM_INFO info{};
    transform->GetOutputStreamInfo(0, &info);
    for (;;) {
        ComPtr<IMFSample> out = EmptySample(info.cbSize);
        MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
        DWORD status = 0;
        if (FAILED(transform->ProcessOutput(0, 1, &buffer, &status))) return;
        LONGLONG time = 0;
        out->GetSampleTime(&time);
        const std::vector<uint8_t> bytes = SampleBytes(out.Get());
        const std::vector<int> nals = NalTypes(bytes);
        const bool key = std::find(nals.begin(), nals.end(), 5) != nals.end();
        std::printf("%s %d %lld %s %s\n", c.name, (*pictures)++, static_cast<long long>(time), key ? "key" : "-",
                    Md5(bytes.data(), bytes.size()).c_str());
    }
}

void Run(const Case& c) {
    ComPtr<IMFTransform> transform;
    H264EncoderTransform::Create(transform.GetAddressOf());
    Configure(transform.Get(), c);
    ComPtr<ICodecAPI> codecApi;
    transform->QueryInterface(IID_PPV_ARGS(codecApi.GetAddressOf()));
    int pictures = 0;
    for (int n = 0; n < kFrames; ++n) {
        if (n == kForcedKeyFrame) {
            VARIANT force{VT_UI4, 1, 0, false};
            codecApi->SetValue(&CODECAPI_AVEncVideoForceKeyFrame, &force);
        }
        const std::vector<uint8_t> frame = Padded(PackedFrame(*c.subtype, kWidth, kHeight, n), c);
        if (FAILED(transform->ProcessInput(0, SampleWith(frame, 1000000 + n * kFrameTime).Get(), 0)))
            std::printf("%s input %d refused\n", c.name, n);
        Collect(transform.Get(), c, &pictures);
        if (n == kDrainAfter) {
            transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
            Collect(transform.Get(), c, &pictures);
            transform->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
        }
    }
}

}  // namespace

int main() {
    const Case cases[] = {
        {"nv12", &MFVideoFormat_NV12, 0}, {"nv12-stride704", &MFVideoFormat_NV12, 704},
        {"i420", &MFVideoFormat_I420, 0}, {"i420-stride672", &MFVideoFormat_I420, 672},
        {"yuy2", &MFVideoFormat_YUY2, 0}, {"yuy2-stride1344", &MFVideoFormat_YUY2, 1344},
        {"mjpg", &MFVideoFormat_MJPG, 0},
    };
    for (const Case& c : cases) Run(c);
    return 0;
}
