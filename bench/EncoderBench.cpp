// Encode cost per frame of the H.264 transform (NV12 in, as the camera gives
// it) and of the AAC transform per access unit; plus x264 preset neighbours
// with their size and luma PSNR at the same 3 Mbit/s VBV settings.
// Run a Release build: EncoderBench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "Platform/Codecs/AacEncoderTransform.h"
#include "Platform/Codecs/H264EncoderTransform.h"
#include "Platform/Native/H264Encoder.h"

namespace {

// Two seconds at 30 frames/s. The benchmarks run through the clip in a loop with n % kClipFrames.
constexpr int kClipFrames = 60;

// A textured scene that pans two pixels per frame, so motion search and
// residuals cost what camera content costs (a flat test pattern would not).
std::vector<std::vector<uint8_t>> Nv12Clip(int width, int height) {
    // A fixed seed gives the same pixels on each run, so timings and sizes can be compared between
    // builds.
    std::mt19937 random(7);
    // Room for the pan: the last frame starts at column 2 * 59 = 118 and reads `width` more,
    // within the 120 spare columns.
    const int texWidth = width + 2 * kClipFrames;
    std::vector<uint8_t> texture(static_cast<size_t>(texWidth) * height);
    // The gradient gives 0 to 199 and the noise 0 to 47, so the sum is at most 246 and never wraps
    // in a byte.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < texWidth; ++x)
            texture[y * texWidth + x] = static_cast<uint8_t>((x * 3 + y * 2) / 4 % 200 + random() % 48);
    std::vector<std::vector<uint8_t>> clip;
    for (int n = 0; n < kClipFrames; ++n) {
        // NV12 is a full luma plane plus half as many chroma bytes: at 1280x720, 921600 + 460800 =
        // 1382400.
        std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 3 / 2);
        for (int y = 0; y < height; ++y) std::memcpy(&frame[y * width], &texture[y * texWidth + 2 * n], width);
        // Chroma stays within 128 to 159, changing every 64 bytes and drifting by one per frame,
        // so that these planes move as well.
        for (size_t i = static_cast<size_t>(width) * height; i < frame.size(); ++i)
            frame[i] = static_cast<uint8_t>(128 + (i / 64 + n) % 32);
        clip.push_back(std::move(frame));
    }
    return clip;
}

// With empty `bytes` this makes an output sample: a buffer with room but no content. Otherwise
// `capacity` must be at least bytes.size(), as the copy does not check it.
ComPtr<IMFSample> SampleOf(const std::vector<uint8_t>& bytes, DWORD capacity) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.ReleaseAndGetAddressOf());
    MFCreateMemoryBuffer(capacity, buffer.ReleaseAndGetAddressOf());
    if (!bytes.empty()) {
        BYTE* data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        std::memcpy(data, bytes.data(), bytes.size());
        buffer->Unlock();
        // A new media buffer has a current length of 0; without this the transform would see an
        // empty input.
        buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    }
    sample->AddBuffer(buffer.Get());
    return sample;
}

// The transform as the encoder runner drives it: one input, one output into its own sample.
void BM_H264TransformNv12(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    ComPtr<IMFTransform> transform;
    H264EncoderTransform::Create(transform.ReleaseAndGetAddressOf());
    ComPtr<IMFAttributes> attributes;
    transform->GetAttributes(attributes.ReleaseAndGetAddressOf());
    // Low latency keeps the encoder from holding pictures back. The timed loop depends on it, as
    // it takes a missing output after one input for a failure.
    attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
    ComPtr<IMFMediaType> input, output;
    MFCreateMediaType(input.ReleaseAndGetAddressOf());
    input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(input.Get(), MF_MT_FRAME_SIZE, width, height);
    MFCreateMediaType(output.ReleaseAndGetAddressOf());
    // Copying carries major type and frame size over, so both types agree on them; the subtype is
    // then replaced.
    input->CopyAllItems(output.Get());
    output->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    output->SetUINT32(MF_MT_AVG_BITRATE, 3000000);
    MFSetAttributeRatio(output.Get(), MF_MT_FRAME_RATE, 30, 1);
    output->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Base);
    // Output type first: an H.264 encoder transform takes its input type only once the output is
    // known.
    if (FAILED(transform->SetOutputType(0, output.Get(), 0)) || FAILED(transform->SetInputType(0, input.Get(), 0))) {
        state.SkipWithError("encoder setup failed");
        return;
    }
    MFT_OUTPUT_STREAM_INFO info{};
    // The output sample is supplied by the caller, so its buffer is made as large as the transform
    // asks for.
    transform->GetOutputStreamInfo(0, &info);
    const auto clip = Nv12Clip(width, height);
    // The samples are filled before the loop, which keeps the copying out of the measured time.
    std::vector<ComPtr<IMFSample>> inputs;
    for (const auto& frame : clip) inputs.push_back(SampleOf(frame, static_cast<DWORD>(frame.size())));
    ComPtr<IMFSample> out = SampleOf({}, info.cbSize);
    int64_t n = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        IMFSample* in = inputs[n % kClipFrames].Get();
        // In 100 ns units, 333333 is one frame at 30 frames/s. The time follows n, not the clip
        // index, so it keeps rising when the clip wraps: frame 60 reuses picture 0 at 19999980,
        // about 2 s.
        in->SetSampleTime(n * 333333);
        transform->ProcessInput(0, in, 0);
        MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
        DWORD status = 0;
        if (FAILED(transform->ProcessOutput(0, 1, &buffer, &status))) {
            state.SkipWithError("no output");
            return;
        }
        // Read at once, as the next round writes into the same output sample.
        DWORD length = 0;
        out->GetTotalLength(&length);
        bytes += length;
        ++n;
    }
    // For comparison, 3 Mbit/s at 30 frames/s is 3000000 / 8 / 30 = 12500 bytes a frame. The max
    // avoids a division by zero when no frame was encoded.
    state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes) / std::max<int64_t>(n, 1));
}
BENCHMARK(BM_H264TransformNv12)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

// Decodes the pictures in order and compares each decoded luma plane with the clip frame of the
// same position. This needs one picture per source frame, starting at clip frame 0.
double LumaPsnr(const std::vector<std::vector<uint8_t>>& clip, const std::vector<EncodedFrame>& pictures, int width,
                int height) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    avcodec_open2(context.get(), codec, nullptr);
    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    double squaredError = 0;
    int64_t count = 0;
    size_t index = 0;
    // Takes every frame the decoder has ready; a negative result means it wants more input or is
    // finished. `index` advances per decoded frame, not per packet, so decoder delay does not
    // shift the pairing.
    auto compare = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            const auto& source = clip[index++ % kClipFrames];
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // Decoder rows may be padded, hence linesize, while the clip's rows are
                    // exactly `width` bytes apart.
                    const double d = frame->data[0][y * frame->linesize[0] + x] - source[y * width + x];
                    squaredError += d * d;
                }
            count += static_cast<int64_t>(width) * height;
            av_frame_unref(frame.get());
        }
    };
    for (const auto& picture : pictures) {
        // libavcodec may read past the end of the data and requires zeroed padding there. The
        // packet size below leaves the padding out.
        std::vector<uint8_t> padded(picture.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), picture.bytes.data(), picture.bytes.size());
        packet->data = padded.data();
        packet->size = static_cast<int>(picture.bytes.size());
        avcodec_send_packet(context.get(), packet.get());
        compare();
    }
    // A null packet tells the decoder that the stream has ended, so the second compare gets the
    // frames it still held.
    avcodec_send_packet(context.get(), nullptr);
    compare();
    const double mse = count ? squaredError / count : 0;
    // A mean squared error of 6.5025 gives 65025 / 6.5025 = 10000, so 40 dB. An error of 0 has no
    // finite PSNR and is reported as 99, also when nothing was decoded.
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99;
}

// Preset neighbours at 1280x720: the same settings as the transform except the preset.
void BM_X264Preset720p(benchmark::State& state, const char* preset) {
    constexpr int width = 1280, height = 720;
    H264EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.preset = preset;
    settings.sliceMaxBytes = 10000000 / 8;
    settings.input = PixelFormat::Nv12;
    H264Encoder encoder;
    if (!encoder.Open(settings)) {
        state.SkipWithError("encoder setup failed");
        return;
    }
    const auto clip = Nv12Clip(width, height);
    std::vector<EncodedFrame> pictures;
    int64_t n = 0;
    for (auto _ : state) {
        const auto& frame = clip[n % kClipFrames];
        encoder.Encode(VideoFrameView{frame.data(), frame.size(), n * 333333, 333333, {}}, &pictures);
        ++n;
    }
    // Summing and decoding happen after the loop, so they do not count as encoding time.
    size_t bytes = 0;
    for (const auto& picture : pictures) bytes += picture.bytes.size();
    state.counters["bytes_per_frame"] = benchmark::Counter(static_cast<double>(bytes) / std::max<int64_t>(n, 1));
    state.counters["luma_psnr_db"] = benchmark::Counter(LumaPsnr(clip, pictures, width, height));
}
// These run from x264's fastest preset to slower ones that compress better, so read the time
// together with the size and PSNR counters.
BENCHMARK_CAPTURE(BM_X264Preset720p, ultrafast, "ultrafast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_X264Preset720p, superfast, "superfast")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_X264Preset720p, veryfast, "veryfast")->Unit(benchmark::kMillisecond);

// One access unit of 48 kHz stereo at 96 kbit/s, PCM pushed as the microphone delivers it.
void BM_AacTransformPerUnit(benchmark::State& state) {
    ComPtr<IMFTransform> transform;
    AacEncoderTransform::Create(transform.ReleaseAndGetAddressOf());
    ComPtr<IMFMediaType> pcm, aac;
    MFCreateMediaType(pcm.ReleaseAndGetAddressOf());
    pcm->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    pcm->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    pcm->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    pcm->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    pcm->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    MFCreateMediaType(aac.ReleaseAndGetAddressOf());
    pcm->CopyAllItems(aac.Get());
    aac->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    // 12000 bytes/s is 96 kbit/s. A unit of 1024 frames lasts 21.3 ms, so it averages 256 bytes.
    aac->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 12000);
    if (FAILED(transform->SetInputType(0, pcm.Get(), 0)) || FAILED(transform->SetOutputType(0, aac.Get(), 0))) {
        state.SkipWithError("encoder setup failed");
        return;
    }
    // One AAC unit of input: 1024 frames of two 16-bit channels, 4096 bytes or 2048 samples.
    std::vector<uint8_t> tone(1024 * 4);
    auto* samples = reinterpret_cast<int16_t*>(tone.data());
    // The values stay between -8000 and 8511, well inside 16 bits.
    for (int i = 0; i < 2048; ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.0625) + (i * 7919) % 512);
    ComPtr<IMFSample> in = SampleOf(tone, static_cast<DWORD>(tone.size()));
    ComPtr<IMFSample> out = SampleOf({}, 768 * 2);
    for (auto _ : state) {
        transform->ProcessInput(0, in.Get(), 0);
        // One input may yield no unit, as the encoder has a start-up delay, so the loop takes what
        // is there until the transform asks for more input. Output left inside could make it
        // refuse the next ProcessInput.
        for (;;) {
            MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
            DWORD status = 0;
            if (transform->ProcessOutput(0, 1, &buffer, &status) != S_OK) break;
        }
    }
}
BENCHMARK(BM_AacTransformPerUnit)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
