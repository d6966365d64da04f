// The video pipeline under load: the test camera through the streamer to a
// loopback UDP sink, at 1280x720 and 1920x1080, reporting the metrics
// window latency and rate, and CPU seconds per streamed second; and the
// software encoder's own time per frame for comparison.
// NUV_BENCH_SECONDS sets the streaming time (default 20).
#include <benchmark/benchmark.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Native/TestPattern.h"
#include "Platform/Media/Startup.h"
#include "StreamServer/pipeline/MetricsEvaluator.h"
#include "StreamServer/pipeline/VideoStreamer.h"
#include "bench/StreamerBench.h"

namespace {

// Sums user and system time over all threads of the process, so the sink's receive thread and the
// sampling loop are part of the figure too.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// atoi gives 0 for text that is not a number, so "abc", "0" and "1" all become 2 seconds; an unset
// variable gives 20.
int StreamSeconds() {
    const char* text = std::getenv("NUV_BENCH_SECONDS");
    return text ? std::max(2, std::atoi(text)) : 20;
}

// The early return avoids 0/0, so a run in which no window was recorded reports 0 instead of NaN.
double Mean(const std::vector<double>& values) {
    if (values.empty()) return 0;
    double sum = 0;
    for (const double value : values) sum += value;
    return sum / static_cast<double>(values.size());
}

// Takes a copy because sorting reorders it and the caller's list must keep its order. An even
// count gives the upper of the two middle values: for 1, 2, 3, 4 the index is 2 and the result 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Receives and drops the datagrams, as a client would take them off the wire.
class UdpSink {
public:
    // The port stays 0 in bind, so the kernel picks a free one; getsockname then writes it into
    // `address`, which must be complete before the streamer is pointed at it. The thread starts
    // last because it uses the bound socket.
    UdpSink() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        thread = std::thread([this] {
            char datagram[2048];
            while (!stop) {
                pollfd waiter{fd, POLLIN, 0};
                // The 20 ms limit makes the loop look at `stop` even when nothing arrives. A bare
                // blocking recv could keep the destructor waiting in join forever.
                if (poll(&waiter, 1, 20) > 0) recv(fd, datagram, sizeof datagram, 0);
            }
        });
    }
    // The thread must be joined before the socket is closed, since it polls and reads `fd` until
    // it sees `stop`.
    ~UdpSink() {
        stop = true;
        thread.join();
        close(fd);
    }
    sockaddr_in address{};

private:
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Samples the metrics window just before it closes (60 frames), so each
// window's mean latency is known to the microsecond, not only the logged ms.
struct WindowSampler {
    std::vector<double> latencyUs;
    std::vector<double> rateFps;
    // A frame count lower than at the previous call means a window closed in between, so the
    // previous reading is taken as that window's result. With 59 frames read last and 0 now, 59
    // frames over 2.0 s are recorded as 29.5 fps. Windows last seen below 50 frames are left out.
    // `nowNs` is subtracted from `windowStart`, so both must be nanoseconds of the same clock.
    void Poll(MetricsEvaluator* metrics, int64_t nowNs) {
        const auto counters = metrics->GetCountersForTesting();
        if (counters.framesMeasured < last.framesMeasured && last.framesMeasured >= 50) {
            latencyUs.push_back(static_cast<double>(last.totalLatencyUs) / last.framesMeasured);
            rateFps.push_back(last.framesMeasured * 1e9 / static_cast<double>(lastNs - last.windowStart));
        }
        // Stored only after the comparison, which needs the older reading. On the first call
        // `last` is all zero, so nothing can be recorded.
        last = counters;
        lastNs = nowNs;
    }
    MetricsEvaluator::WindowCounters last{};
    int64_t lastNs = 0;
};

void BM_StreamTestCamera(benchmark::State& state) {
    const std::string format = std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)) + "@30";
    setenv("NUV_TEST_DEVICES", "1", 1);
    setenv("NUV_TEST_CAMERA", format.c_str(), 1);
    MFStartup(MF_VERSION, MFSTARTUP_FULL);
    for (auto _ : state) {
        VideoStreamer streamer;
        VideoStreamInfo info{};
        UdpSink sink;
        const int sendSocket = ConnectStreamerToSink(state, streamer, info, sink.address, "video");
        if (sendSocket < 0) return;
        MetricsEvaluator* metrics = MetricsEvaluator::GetInstance();
        WindowSampler sampler;
        metrics->ClearEncodeTimesForTesting();  // only this run's frames
        // Taken before Start, so the start-up work of the pipeline counts in both the CPU time and
        // the streamed time.
        const double cpuStart = CpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        if (!StartStreamer(state, streamer, sendSocket, "video")) return;
        const auto end = start + std::chrono::seconds(StreamSeconds());
        while (std::chrono::steady_clock::now() < end) {
            // At 30 fps a frame comes about every 33 ms, so there are dozens of polls per frame
            // and the last reading before a window closes is fresh.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            sampler.Poll(metrics, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
        }
        // Both totals are read before Stop, which keeps the shutdown out of the CPU figure.
        const double streamed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds() - cpuStart;
        streamer.Stop();
        streamer.WaitForRunners();
        close(sendSocket);
        state.counters["windows"] = static_cast<double>(sampler.latencyUs.size());
        // The encoder's own time in this same run, for the latency it adds.
        std::vector<double> encodeUs;
        for (const int64_t us : metrics->GetEncodeTimesForTesting()) encodeUs.push_back(static_cast<double>(us));
        // Windows report mean latencies, so the difference is taken of means.
        const double latencyMeanMs = Mean(sampler.latencyUs) / 1000.0;
        const double encodeMeanMs = Mean(encodeUs) / 1000.0;
        state.counters["latency_median_ms"] = Median(sampler.latencyUs) / 1000.0;
        state.counters["encode_median_ms"] = Median(encodeUs) / 1000.0;
        state.counters["latency_over_encode_ms"] = latencyMeanMs - encodeMeanMs;
        state.counters["rate_median_fps"] = Median(sampler.rateFps);
        // 10 CPU seconds over 20 streamed seconds give 0.5, half a core; several busy threads can
        // take it above 1.
        state.counters["cpu_s_per_s"] = cpu / streamed;
    }
    MFShutdown();
}
// One iteration already streams for the whole set time. The counters are assigned, not summed, so
// further iterations would overwrite them.
BENCHMARK(BM_StreamTestCamera)->Args({1280, 720})->Args({1920, 1080})->Iterations(1)->Unit(benchmark::kSecond);

// The encoder's own time per frame: the platform's software encoder driven
// directly with NV12 frames, with the runner's settings.
ComPtr<IMFTransform> SoftwareEncoder() {
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
    IMFActivate** activates = nullptr;
    UINT32 count = 0;
    if (FAILED(MFTEnumEx(MFT_CATEGORY_VIDEO_ENCODER, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER, nullptr,
                         &output, &activates, &count))) {
        return nullptr;
    }
    GUID wanted{};
    // Matching the class ID the encoder runner names keeps this benchmark on that encoder,
    // whatever else the enumeration lists.
    GuidFromString(H264EncoderRunner::kSyncEncoderClsid, &wanted);
    ComPtr<IMFTransform> transform;
    // Each entry is released whether it matched or not, then the array itself is freed; both
    // belong to the caller. Without a match the result is null and the benchmark is skipped.
    for (UINT32 i = 0; i < count; ++i) {
        GUID clsid{};
        if (!transform && SUCCEEDED(activates[i]->GetGUID(MFT_TRANSFORM_CLSID_Attribute, &clsid)) && clsid == wanted) {
            activates[i]->ActivateObject(IID_PPV_ARGS(transform.GetAddressOf()));
        }
        activates[i]->Release();
    }
    CoTaskMemFree(activates);
    return transform;
}

void BM_EncodeFrame(benchmark::State& state) {
    const auto width = static_cast<UINT32>(state.range(0));
    const auto height = static_cast<UINT32>(state.range(1));
    ComPtr<IMFTransform> encoder = SoftwareEncoder();
    if (!encoder) {
        state.SkipWithError("no software H.264 encoder");
        return;
    }
    ComPtr<IMFAttributes> attributes;
    if (SUCCEEDED(encoder->GetAttributes(attributes.GetAddressOf())) && attributes)
        attributes->SetUINT32(MF_LOW_LATENCY, 1);
    ComPtr<IMFMediaType> input;
    MFCreateMediaType(input.GetAddressOf());
    input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    input->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(input.Get(), MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(input.Get(), MF_MT_FRAME_RATE, 30, 1);
    ComPtr<IMFMediaType> outputType;
    MFCreateMediaType(outputType.GetAddressOf());
    input->CopyAllItems(outputType.Get());
    outputType->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    outputType->SetUINT32(MF_MT_AVG_BITRATE, H264EncoderRunner::kBitRate);
    outputType->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    outputType->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Base);
    // The output type goes first, as the H.264 encoder accepts an input type only once its output
    // type is set.
    if (FAILED(encoder->SetOutputType(0, outputType.Get(), 0)) || FAILED(encoder->SetInputType(0, input.Get(), 0))) {
        state.SkipWithError("encoder refused the types");
        return;
    }
    MFT_OUTPUT_STREAM_INFO info{};
    encoder->GetOutputStreamInfo(0, &info);
    encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
    encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
    // NV12 has a full-size luma plane and half as much chroma: 1280x720 takes 1,382,400 bytes.
    const DWORD frameBytes = width * height * 3 / 2;
    ComPtr<IMFSample> frame;
    MFCreateSample(frame.GetAddressOf());
    ComPtr<IMFMediaBuffer> frameBuffer;
    MFCreateMemoryBuffer(frameBytes, frameBuffer.GetAddressOf());
    frame->AddBuffer(frameBuffer.Get());
    ComPtr<IMFSample> encoded;
    MFCreateSample(encoded.GetAddressOf());
    ComPtr<IMFMediaBuffer> encodedBuffer;
    // Taking the larger size still leaves a usable buffer when the encoder reports a `cbSize` of
    // 0.
    MFCreateMemoryBuffer(std::max<DWORD>(info.cbSize, frameBytes), encodedBuffer.GetAddressOf());
    encoded->AddBuffer(encodedBuffer.Get());
    // The test camera's own pictures, rendered ahead, so the encoder codes
    // the same content as in the pipeline runs above.
    constexpr int kClipFrames = 60;
    // At 1280x720 the 60 pictures take about 83 MB, at 1920x1080 about 187 MB.
    std::vector<std::vector<BYTE>> clip(kClipFrames, std::vector<BYTE>(frameBytes));
    for (int i = 0; i < kClipFrames; ++i) TestPattern::Render(V4L2_PIX_FMT_NV12, width, height, i, clip[i].data());
    LONGLONG time = 0;
    int next = 0;
    for (auto _ : state) {
        BYTE* data = nullptr;
        frameBuffer->Lock(&data, nullptr, nullptr);
        // Filling the input buffer is not encoding work, so the copy stays out of the measured
        // time.
        state.PauseTiming();
        std::memcpy(data, clip[next].data(), frameBytes);
        state.ResumeTiming();
        next = (next + 1) % kClipFrames;
        frameBuffer->Unlock();
        frameBuffer->SetCurrentLength(frameBytes);
        frame->SetSampleTime(time);
        // Sample times count units of 100 ns, so 333333 is one frame at 30 fps. The time keeps
        // rising when the clip starts again at picture 0.
        time += 333333;
        encoder->ProcessInput(0, frame.Get(), 0);
        MFT_OUTPUT_DATA_BUFFER buffer{0, encoded.Get(), 0, nullptr};
        DWORD status = 0;
        encoder->ProcessOutput(0, 1, &buffer, &status);
        // An event collection returned by ProcessOutput belongs to the caller and would leak on
        // each such frame.
        if (buffer.pEvents) buffer.pEvents->Release();
    }
    encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    encoder->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0);
}
BENCHMARK(BM_EncodeFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
