/*
 * Turns paced chunk numbers into PCM. Read asks the pacer for the next chunk, derives its frame
 * range from the chunk's absolute index and fills a pooled buffer from a sine table built in the
 * constructor. Samples and stamps come from the same frame numbers, so they cannot drift apart.
 * Stop only raises an atomic flag, which the next Read consumes to reset the pacer.
 */
#include "Platform/Devices/TestMicrophone.h"

#include <cmath>
#include <numeric>
#include <numbers>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/DeviceMediaTypes.h"

namespace {
// Half a second of backlog, as a capture buffer would hold.
constexpr uint64_t kMaxBacklogChunks = TestMicrophone::kChunksPerSecond / 2;

constexpr int64_t kHundredNsPerSecond = 10000000;
}  // namespace

TestMicrophone::TestMicrophone(const TestMicrophoneFormat& format, uint64_t failAfterMs, FramePacer::Clock clock)
    : format_(format),
      failAfterMs_(failAfterMs),
      pacer_(kChunksPerSecond, 1, kMaxBacklogChunks, format.syncMarks, std::move(clock)) {
    // One period of the tone, computed once: the chunks only look it up.
    const UINT32 rate = format.sampleRate ? format.sampleRate : 1;
    // The fewest frames that hold whole cycles of the tone: 48 at 48000 Hz (one cycle), 441 at
    // 44100 Hz (ten cycles), so the table repeats without a jump.
    const UINT32 period = rate / std::gcd(rate, static_cast<UINT32>(kToneHz));
    tone_.resize(period);
    for (UINT32 i = 0; i < period; ++i) {
        // The integer remainder keeps the phase below one turn before it becomes a double.
        const double turns = static_cast<double>(uint64_t{i} * static_cast<UINT32>(kToneHz) % rate) / rate;
        tone_[i] = static_cast<int16_t>(std::lround(kAmplitude * std::sin(2.0 * std::numbers::pi * turns)));
    }
    types_.push_back(DeviceMediaTypes::Pcm(format.sampleRate, format.channels));
}

HRESULT TestMicrophone::SelectNativeType(size_t index) { return index < types_.size() ? S_OK : MF_E_INVALIDMEDIATYPE; }

void TestMicrophone::Stop() { restart_ = true; }

HRESULT TestMicrophone::Read(int timeoutMs, CapturedSample* out) {
    out->sample.Reset();
    // Comes before the failure check, but leaves failed_ alone: a failed microphone stays failed
    // after Stop.
    if (restart_.exchange(false)) pacer_.Reset();
    if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
    const auto chunk = pacer_.Next(timeoutMs);
    // No chunk from the pacer: success with an empty sample.
    if (!chunk) return S_OK;
    // With failAfterMs_ 100, chunk 4 gives 80 and passes, chunk 5 gives 100 and fails.
    if (failAfterMs_ > 0 && *chunk * 1000 / kChunksPerSecond >= failAfterMs_) {
        failed_ = true;
        NUV_LOG_ERROR(stringf("Test microphone failed after %llu ms", static_cast<unsigned long long>(failAfterMs_)),
                      "TestMicrophone::Read");
        return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    // Chunk boundaries are exact in frames, so the tone has no seams.
    const uint64_t absolute = pacer_.AbsoluteIndex(*chunk);
    // Both ends round down, so each chunk ends where the next starts: at 11025 Hz chunk 0 has 220
    // frames, chunk 1 has 221.
    const uint64_t firstFrame = absolute * format_.sampleRate / kChunksPerSecond;
    const uint64_t endFrame = (absolute + 1) * format_.sampleRate / kChunksPerSecond;
    const DWORD frames = static_cast<DWORD>(endFrame - firstFrame);
    const DWORD bytes = frames * format_.channels * 2;
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    HRESULT hr = pool_.Get(bytes, &out->sample, &buffer);
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, nullptr);
    if (FAILED(hr)) {
        out->sample.Reset();
        return hr;
    }
    Fill(firstFrame, frames, reinterpret_cast<int16_t*>(data));
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    // The time of the chunk's first frame, so that a burst's onset is exact.
    const auto timeOf = [&](uint64_t frame) {
        // In 64 bits the product would overflow after about 1.8e12 frames.
        return pacer_.OriginTime() +
               static_cast<int64_t>(static_cast<__int128>(frame) * kHundredNsPerSecond / format_.sampleRate);
    };
    out->timestamp = timeOf(firstFrame);
    out->sample->SetSampleTime(out->timestamp);
    // A difference of two rounded stamps, so the sample ends exactly at the next one's timestamp.
    out->sample->SetSampleDuration(timeOf(endFrame) - out->timestamp);
    return S_OK;
}

int16_t TestMicrophone::ValueOf(uint64_t frame) const {
    uint64_t phase = frame;
    if (format_.syncMarks) {
        phase = frame % format_.sampleRate;  // frames since the last whole second
        // At 48000 Hz frames 0 to 2399 of each second sound, the rest are silent.
        if (phase >= uint64_t{format_.sampleRate} * kBurstMs / 1000) return 0;
    }
    return tone_[phase % tone_.size()];
}

void TestMicrophone::Fill(uint64_t firstFrame, DWORD frames, int16_t* pcm) const {
    for (DWORD i = 0; i < frames; ++i) {
        const int16_t value = ValueOf(firstFrame + i);
        for (UINT32 c = 0; c < format_.channels; ++c) pcm[i * format_.channels + c] = value;
    }
}
