// The built-in test microphone: 16-bit PCM of a kToneHz sine on every
// channel, in 20 ms chunks paced by the devices' clock and stamped on it.
// With sync marks it is silent except for a kToneHz burst of kBurstMs that
// starts at each whole second of the clock, to the sample. failAfterMs > 0
// makes it fail like an unplugged microphone once that much audio was delivered.
#pragma once

#include <atomic>
#include <vector>

#include "Platform/Devices/CaptureDevice.h"
#include "Platform/Native/FramePacer.h"
#include "Platform/Devices/SamplePool.h"
#include "Platform/Native/TestDeviceFormat.h"

class TestMicrophone final : public CaptureDevice {
public:
    static constexpr const char* kFriendlyName = "nuvstream Test Microphone";
    static constexpr double kToneHz = 1000.0;
    static constexpr int16_t kAmplitude = 8000;
    static constexpr UINT32 kChunksPerSecond = 50;
    static constexpr UINT32 kBurstMs = 50;

    TestMicrophone(const TestMicrophoneFormat& format, uint64_t failAfterMs,
                   FramePacer::Clock clock = FramePacer::Clock::Monotonic());

    bool IsVideo() const override { return false; }
    const std::vector<ComPtr<IMFMediaType>>& NativeTypes() const override { return types_; }
    HRESULT SelectNativeType(size_t index) override;
    HRESULT Read(int timeoutMs, CapturedSample* out) override;
    void Stop() override;

private:
    // Frame `frame` of the stream (counted from the clock's zero with sync marks).
    int16_t ValueOf(uint64_t frame) const;
    void Fill(uint64_t firstFrame, DWORD frames, int16_t* pcm) const;

    TestMicrophoneFormat format_;
    uint64_t failAfterMs_;
    std::vector<ComPtr<IMFMediaType>> types_;
    FramePacer pacer_;
    // Chunks in the PCM ring and the encoder, plus the one being filled.
    SamplePool pool_{16};
    std::atomic<bool> restart_{false};
    bool failed_ = false;
    std::vector<int16_t> tone_;  // one period of the sine
};
