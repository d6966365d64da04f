// Captures 16-bit PCM from the first audio capture device into the
// microphone ring. Setup and the getters run on the controller's worker
// thread; Run runs on the runner's own thread, the only user of sourceReader
// while it runs. The ring is shared with the AAC encoder thread.
#pragma once

#include <string>

#include <cstdint>

#include "Platform/Media/SourceReader.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"

class MicrophoneRunner : public RunnerBase {
public:
    MicrophoneRunner() = default;
    ~MicrophoneRunner() override;

    // Opens the device for the runner's lifetime and fixes the reader's output
    // to PCM the AAC encoder accepts. The ring must not be null.
    // microphone: the chosen device (see MediaChoices); empty: the first.
    ErrorCode Setup(RingBufferIMFSample* microphoneSampleRingBuffer, const std::string& microphone = "");
    ErrorCode SetOuputMediaType();
    // A new reference to the reader's output type; null before a successful Setup.
    ComPtr<IMFMediaType> GetOutputMediaType() const { return outputMediaType; }
    uint32_t GetSampleRate() const { return sampleRate; }
    uint32_t GetChannelCount() const { return channelCount; }

    void Run() override;

    // 44100 or 48000 are kept; anything else becomes 44100.
    static uint32_t OutputSampleRate(uint32_t nativeRate);
    // 0 or 1 -> 1, 2 to 5 -> 2, 6 or more -> 6.
    static uint32_t OutputChannelCount(uint32_t nativeChannels);

private:
    void ReleaseDevice();
    // One read from the reader; false when the loop must end.
    bool ReadOnce();

    ComPtr<IMFMediaSource> mediaSource;
    ComPtr<IMFSourceReader> sourceReader;
    ComPtr<IMFMediaType> outputMediaType;
    RingBufferIMFSample* microphoneSampleRingBuffer = nullptr;
    uint32_t sampleRate = 0;
    uint32_t channelCount = 0;
};
