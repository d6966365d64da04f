// The built-in test microphone: 16-bit PCM of a kToneHz sine on every
// channel, in 20 ms chunks paced by the devices' clock and stamped on it.
// With sync marks it is silent except for a kToneHz burst of kBurstMs that
// starts at each whole second of the clock, to the sample. failAfterMs > 0
// makes it fail like an unplugged microphone once that much audio was delivered.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "Platform/Native/AudioCapture.h"
#include "Platform/Native/FramePacer.h"
#include "Platform/Native/TestDeviceFormat.h"

class TestMicrophoneCapture final : public AudioCapture {
public:
    static constexpr const char* kFriendlyName = "nuvstream Test Microphone";
    static constexpr double kToneHz = 1000.0;
    static constexpr int16_t kAmplitude = 8000;
    static constexpr uint32_t kChunksPerSecond = 50;
    static constexpr uint32_t kBurstMs = 50;

    TestMicrophoneCapture(const TestMicrophoneFormat& format, uint64_t failAfterMs,
                          FramePacer::Clock clock = FramePacer::Clock::Monotonic());

    const std::vector<AudioCaptureFormat>& Formats() const override { return formats_; }
    bool Select(size_t index) override { return index < formats_.size(); }
    CaptureResult Read(int timeoutMs, CaptureMemory& memory) override;
    void Stop() override { restart_ = true; }

private:
    // Frame `frame` of the stream (counted from the clock's zero with sync marks).
    int16_t ValueOf(uint64_t frame) const;
    void Fill(uint64_t firstFrame, uint32_t frames, int16_t* pcm) const;

    TestMicrophoneFormat format_;
    uint64_t failAfterMs_;
    std::vector<AudioCaptureFormat> formats_;
    FramePacer pacer_;
    std::atomic<bool> restart_{false};
    bool failed_ = false;
    std::vector<int16_t> tone_;  // one period of the sine
};
