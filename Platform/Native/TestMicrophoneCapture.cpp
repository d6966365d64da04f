#include "Platform/Native/TestMicrophoneCapture.h"

#include <cmath>
#include <numeric>
#include <numbers>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {
// Half a second of backlog, as a capture buffer would hold.
constexpr uint64_t kMaxBacklogChunks = TestMicrophoneCapture::kChunksPerSecond / 2;

constexpr int64_t kHundredNsPerSecond = 10000000;
}  // namespace

TestMicrophoneCapture::TestMicrophoneCapture(const TestMicrophoneFormat& format, uint64_t failAfterMs,
                                             FramePacer::Clock clock)
    : format_(format),
      failAfterMs_(failAfterMs),
      pacer_(kChunksPerSecond, 1, kMaxBacklogChunks, format.syncMarks, std::move(clock)) {
    // One period of the tone, computed once: the chunks only look it up.
    const uint32_t rate = format.sampleRate ? format.sampleRate : 1;
    const uint32_t period = rate / std::gcd(rate, static_cast<uint32_t>(kToneHz));
    tone_.resize(period);
    for (uint32_t i = 0; i < period; ++i) {
        const double turns = static_cast<double>(uint64_t{i} * static_cast<uint32_t>(kToneHz) % rate) / rate;
        tone_[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2.0 * std::numbers::pi * turns)));
    }
    formats_.push_back({format.sampleRate, format.channels, 16});
}

CaptureResult TestMicrophoneCapture::Read(int timeoutMs, CaptureMemory& memory) {
    if (restart_.exchange(false)) pacer_.Reset();
    if (failed_) return {CaptureStatus::Lost, {}};
    const auto chunk = pacer_.Next(timeoutMs);
    if (!chunk) return {};
    if (failAfterMs_ > 0 && *chunk * 1000 / kChunksPerSecond >= failAfterMs_) {
        failed_ = true;
        NUV_LOG_ERROR(stringf("Test microphone failed after %llu ms", static_cast<unsigned long long>(failAfterMs_)),
                      "TestMicrophone::Read");
        return {CaptureStatus::Lost, {}};
    }
    // Chunk boundaries are exact in frames, so the tone has no seams.
    const uint64_t absolute = pacer_.AbsoluteIndex(*chunk);
    const uint64_t firstFrame = absolute * format_.sampleRate / kChunksPerSecond;
    const uint64_t endFrame = (absolute + 1) * format_.sampleRate / kChunksPerSecond;
    const auto frames = static_cast<uint32_t>(endFrame - firstFrame);
    const size_t bytes = size_t{frames} * format_.channels * 2;
    uint8_t* data = memory.Lend(bytes);
    if (data == nullptr) return {CaptureStatus::Error, {}};
    Fill(firstFrame, frames, reinterpret_cast<int16_t*>(data));
    // The time of the chunk's first frame, so that a burst's onset is exact.
    const auto timeOf = [&](uint64_t frame) {
        return pacer_.OriginTime() +
               static_cast<int64_t>(static_cast<__int128>(frame) * kHundredNsPerSecond / format_.sampleRate);
    };
    CaptureResult result{CaptureStatus::Frame, {}};
    result.frame.data = data;
    result.frame.length = result.frame.capacity = bytes;
    result.frame.time = timeOf(firstFrame);
    result.frame.duration = timeOf(endFrame) - result.frame.time;
    return result;
}

int16_t TestMicrophoneCapture::ValueOf(uint64_t frame) const {
    uint64_t phase = frame;
    if (format_.syncMarks) {
        phase = frame % format_.sampleRate;  // frames since the last whole second
        if (phase >= uint64_t{format_.sampleRate} * kBurstMs / 1000) return 0;
    }
    return tone_[phase % tone_.size()];
}

void TestMicrophoneCapture::Fill(uint64_t firstFrame, uint32_t frames, int16_t* pcm) const {
    for (uint32_t i = 0; i < frames; ++i) {
        const int16_t value = ValueOf(firstFrame + i);
        for (uint32_t c = 0; c < format_.channels; ++c) pcm[i * format_.channels + c] = value;
    }
}
