// CPU cost of the audio pipeline, as CPU seconds per streamed second:
//  - AudioStreamerRealTime: the whole pipeline (test microphone, AAC
//    encoder, RTP sender to a UDP socket on 127.0.0.1) for 3 s of wall time;
//    process CPU time over streamed time.
//  - AacEncoderRunnerFlat: the encoder runner fed PCM as fast as it takes
//    it; CPU time over the audio time encoded (no microphone, no network).
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/Startup.h"
#include "Platform/Net/Socket.h"
#include "StreamServer/pipeline/AacEncoderRunner.h"
#include "StreamServer/pipeline/AudioStreamer.h"

namespace {

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The media platform for one benchmark, as the controller starts it.
struct MediaPlatform {
    MediaPlatform() { MFStartup(MF_VERSION, MFSTARTUP_FULL); }
    ~MediaPlatform() { MFShutdown(); }
};

const char* FormatText(int channels) { return channels == 6 ? "48000x6" : "48000x2"; }

// A bound UDP socket nobody reads: datagrams beyond its buffer are dropped
// by the kernel, which costs the sender nothing extra.
Socket BoundReceiver(sockaddr_in* address) {
    Socket socket = Socket::Create(SOCK_DGRAM, 0);
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket.Get(), reinterpret_cast<sockaddr*>(address), sizeof(*address));
    socklen_t length = sizeof(*address);
    ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(address), &length);
    return socket;
}

void AudioStreamerRealTime(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const MediaPlatform platform;
    ::setenv("NUV_TEST_DEVICES", "1", 1);
    ::setenv("NUV_TEST_MICROPHONE", FormatText(channels), 1);
    AudioStreamer streamer;
    AudioStreamInfo info{};
    if (streamer.Setup(&info) != Success) {
        state.SkipWithError("audio streamer set-up failed");
        return;
    }
    sockaddr_in address{};
    const Socket receiver = BoundReceiver(&address);
    const Socket sender = Socket::Create(SOCK_DGRAM, 0);
    double cpu = 0.0;
    double streamed = 0.0;
    for (auto _ : state) {
        streamer.SetClient(sender.Get(), address, 1);
        const double cpuStart = ProcessCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        streamer.Start();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        streamer.Stop();
        streamer.WaitForRunners();
        cpu += ProcessCpuSeconds() - cpuStart;
        streamed += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["cpu_s_per_streamed_s"] = cpu / streamed;
}
BENCHMARK(AudioStreamerRealTime)->Arg(2)->Arg(6)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

ComPtr<IMFMediaType> PcmType(UINT32 channels) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 2 * channels);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 2 * channels * 48000);
    return type;
}

// 10 ms of a 1 kHz tone on every channel, stamped at chunk * 10 ms.
ComPtr<IMFSample> ToneChunk(UINT32 channels, int64_t chunk) {
    constexpr int kFrames = 480;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(kFrames * channels * 2, buffer.GetAddressOf());
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    auto* pcm = reinterpret_cast<int16_t*>(data);
    for (int i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(chunk * kFrames + i) / 48000.0;
        const auto value = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 1000.0 * t));
        for (UINT32 c = 0; c < channels; ++c) pcm[i * channels + c] = value;
    }
    buffer->Unlock();
    buffer->SetCurrentLength(kFrames * channels * 2);
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(chunk * 100000);
    return sample;
}

void AacEncoderRunnerFlat(benchmark::State& state) {
    const auto channels = static_cast<UINT32>(state.range(0));
    const MediaPlatform platform;
    constexpr int kChunks = 500;  // 5 s of audio per iteration
    std::vector<ComPtr<IMFSample>> chunks;
    for (int i = 0; i < kChunks; ++i) chunks.push_back(ToneChunk(channels, i));
    RingBufferIMFSample input{5};
    RingBufferIMFSample output{10};
    AacEncoderRunner runner;
    if (runner.Setup(PcmType(channels).Get(), &input, &output) != Success) {
        state.SkipWithError("AAC encoder set-up failed");
        return;
    }
    runner.Start();
    double cpu = 0.0;
    double audio = 0.0;
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds();
        for (int next = 0; next < kChunks;) {
            if (input.Push(chunks[next].Get())) ++next;
            bool timedOut = false;
            while (output.AcquireReadBuffer(0, &timedOut) != nullptr) output.ReleaseReadBuffer();
            if (input.IsFull()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        while (!input.IsEmpty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        cpu += ProcessCpuSeconds() - cpuStart;
        audio += kChunks * 0.01;
    }
    runner.Stop();
    runner.WaitForThread(5000);
    state.counters["cpu_s_per_streamed_s"] = cpu / audio;
}
BENCHMARK(AacEncoderRunnerFlat)->Arg(2)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
