#include "Platform/Devices/TestMicrophone.h"

#include <cmath>
#include <numbers>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Devices/DeviceMediaTypes.h"

namespace {
// Half a second of backlog, as a capture buffer would hold.
constexpr uint64_t kMaxBacklogChunks = 50;
}  // namespace

TestMicrophone::TestMicrophone(const TestMicrophoneFormat& format, uint64_t failAfterMs)
    : format_(format), failAfterMs_(failAfterMs), pacer_(kChunksPerSecond, 1, kMaxBacklogChunks) {
    types_.push_back(DeviceMediaTypes::Pcm(format.sampleRate, format.channels));
}

HRESULT TestMicrophone::SelectNativeType(size_t index) {
    return index < types_.size() ? S_OK : MF_E_INVALIDMEDIATYPE;
}

void TestMicrophone::Stop() { restart_ = true; }

HRESULT TestMicrophone::Read(int timeoutMs, CapturedSample* out) {
    out->sample.Reset();
    if (restart_.exchange(false)) pacer_.Reset();
    if (failed_) return AUDCLNT_E_DEVICE_INVALIDATED;
    const auto chunk = pacer_.Next(timeoutMs);
    if (!chunk) return S_OK;
    if (failAfterMs_ > 0 && *chunk * 1000 / kChunksPerSecond >= failAfterMs_) {
        failed_ = true;
        PlogHelper::LogError(stringf("Test microphone failed after %llu ms", static_cast<unsigned long long>(failAfterMs_)),
                             "TestMicrophone::Read", __FILE__, __LINE__);
        return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    // Chunk boundaries are exact in frames, so the tone has no seams.
    const uint64_t firstFrame = *chunk * format_.sampleRate / kChunksPerSecond;
    const uint64_t endFrame = (*chunk + 1) * format_.sampleRate / kChunksPerSecond;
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
    auto* pcm = reinterpret_cast<int16_t*>(data);
    const double step = 2.0 * std::numbers::pi * kToneHz / format_.sampleRate;
    for (DWORD i = 0; i < frames; ++i) {
        const auto value = static_cast<int16_t>(std::lround(kAmplitude * std::sin(step * double(firstFrame + i))));
        for (UINT32 c = 0; c < format_.channels; ++c) pcm[i * format_.channels + c] = value;
    }
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    out->timestamp = pacer_.TimestampOf(*chunk);
    out->sample->SetSampleTime(out->timestamp);
    out->sample->SetSampleDuration(pacer_.TimestampOf(1));
    return S_OK;
}
