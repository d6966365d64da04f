// nuv-encoder-compare: each H.264 encoder this machine can run (VAAPI, V4L2
// memory-to-memory, x264) encodes the same frames of the test camera's
// pattern as the server configures it (Baseline, 3 Mbit/s by default, an
// IDR every 2 s, low latency), one after the other; prints per encoder the
// CPU time per frame of this process in the encoder calls (a hardware
// encoder's driver work in this process included), the latency from a frame's hand-over
// to its picture (median and 95th percentile), the bit rate and the luma
// PSNR of the decoded pictures against the frames. Frames are handed over as
// fast as the encoder takes them, so the latency is the encoder's own time,
// not a camera's frame interval. Encoders that cannot run
// here are listed with the reason.
//   nuv-encoder-compare [WIDTHxHEIGHT [FRAMES [BITS]]]   (default 1280x720 300 3000000)
#include <linux/videodev2.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Native/H264Encoder.h"
#include "Platform/Native/H264EncoderProbe.h"
#include "Platform/Native/TestPattern.h"
#include "Platform/Native/V4l2M2mH264Backend.h"
#include "Platform/Native/VaapiH264Backend.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
    double cpuMsPerFrame = 0;
    double latencyMedianMs = 0;
    double latency95Ms = 0;
    double kbitPerSecond = 0;
    double psnr = 0;
    int pictures = 0;
};

double CpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// Luma PSNR of the decoded pictures against the frames they came from.
double Psnr(const std::vector<std::vector<uint8_t>>& pictures, const std::vector<std::vector<uint8_t>>& frames,
            int width, int height) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_open2(decoder.get(), codec, nullptr) < 0) return 0;
    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    double squared = 0;
    size_t decoded = 0;
    const auto take = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0 && decoded < frames.size()) {
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const double d = frame->data[0][y * frame->linesize[0] + x] - frames[decoded][y * width + x];
                    squared += d * d;
                }
            }
            ++decoded;
        }
    };
    for (const auto& picture : pictures) {
        packet->data = const_cast<uint8_t*>(picture.data());
        packet->size = static_cast<int>(picture.size());
        avcodec_send_packet(decoder.get(), packet.get());
        take();
    }
    avcodec_send_packet(decoder.get(), nullptr);
    take();
    if (decoded == 0) return 0;
    const double mse = squared / (static_cast<double>(decoded) * width * height);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

bool Run(H264CodecBackend* backend, int width, int height, int frames, int64_t bits, Result* result) {
    H264EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.bitRate = bits;
    settings.input = PixelFormat::I420;
    settings.backend = backend;
    H264Encoder encoder;
    if (!encoder.Open(settings)) return false;
    const size_t frameBytes = static_cast<size_t>(width) * height * 3 / 2;
    std::vector<std::vector<uint8_t>> sources;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<Clock::time_point> handedOver;
    std::vector<double> latencies;
    size_t bytes = 0;
    constexpr int64_t kFrameTime = 333333;
    const auto collect = [&](std::vector<EncodedFrame>& out) {
        const Clock::time_point now = Clock::now();
        for (EncodedFrame& picture : out) {
            const auto index = static_cast<size_t>(picture.time / kFrameTime);
            if (index < handedOver.size())
                latencies.push_back(std::chrono::duration<double, std::milli>(now - handedOver[index]).count());
            bytes += picture.bytes.size();
            pictures.push_back(std::move(picture.bytes));
        }
        out.clear();
    };
    double cpu = 0;  // of the encoder calls only, not of drawing the frames
    std::vector<EncodedFrame> out;
    for (int n = 0; n < frames; ++n) {
        std::vector<uint8_t> frame(frameBytes);
        TestPattern::Render(V4L2_PIX_FMT_YUV420, width, height, static_cast<uint64_t>(n), frame.data());
        handedOver.push_back(Clock::now());
        const double cpuBefore = CpuSeconds();
        VideoFrameView view;
        view.data = frame.data();
        view.length = frame.size();
        view.time = n * kFrameTime;
        view.duration = kFrameTime;
        if (encoder.Encode(view, &out) != H264Encoder::Result::Ok) return false;
        cpu += CpuSeconds() - cpuBefore;
        collect(out);
        sources.push_back(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(width) * height));
    }
    const double cpuBefore = CpuSeconds();
    encoder.Drain(&out);
    cpu += CpuSeconds() - cpuBefore;
    collect(out);
    result->cpuMsPerFrame = cpu * 1000 / frames;
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        result->latencyMedianMs = latencies[latencies.size() / 2];
        result->latency95Ms = latencies[latencies.size() * 95 / 100];
    }
    result->kbitPerSecond = bytes * 8.0 / (frames / 30.0) / 1000;
    result->pictures = static_cast<int>(pictures.size());
    result->psnr = Psnr(pictures, sources, width, height);
    return true;
}

std::unique_ptr<H264CodecBackend> BackendOf(const H264EncoderAvailability& encoder) {
    if (encoder.name == "vaapi") return std::make_unique<VaapiH264Backend>(encoder.device);
    if (encoder.name == "v4l2m2m") return std::make_unique<V4l2M2mH264Backend>();
    return nullptr;  // libx264
}

}  // namespace

int main(int argc, char** argv) {
    int width = 1280, height = 720, frames = 300;
    int64_t bits = 3000000;
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "usage: %s [WIDTHxHEIGHT [FRAMES [BITS]]]\n", argv[0]);
        return 2;
    }
    if (argc > 2) frames = std::max(1, std::atoi(argv[2]));
    if (argc > 3) bits = std::atoll(argv[3]);
    std::printf("%dx%d, %d frames at 30 fps, %lld bit/s\n", width, height, frames, static_cast<long long>(bits));
    std::printf("%-8s %12s %14s %14s %10s %8s\n", "encoder", "CPU ms/frame", "latency p50 ms", "latency p95 ms",
                "kbit/s", "Y-PSNR");
    for (const H264EncoderAvailability& encoder : H264EncoderProbe::All()) {
        if (!encoder.available) {
            std::printf("%-8s unavailable: %s\n", encoder.name.c_str(), encoder.reason.c_str());
            continue;
        }
        std::unique_ptr<H264CodecBackend> backend = BackendOf(encoder);
        Result result;
        if (!Run(backend.get(), width, height, frames, bits, &result)) {
            std::printf("%-8s failed to encode (the log says why)\n", encoder.name.c_str());
            continue;
        }
        std::printf("%-8s %12.2f %14.2f %14.2f %10.0f %8.2f\n", encoder.name.c_str(), result.cpuMsPerFrame,
                    result.latencyMedianMs, result.latency95Ms, result.kbitPerSecond, result.psnr);
    }
    return 0;
}
