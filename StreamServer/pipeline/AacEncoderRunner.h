// Encodes the microphone's PCM samples into raw AAC access units (no ADTS).
// Setup runs on the controller's worker thread before the runner's thread
// exists; Run runs on the runner's own thread, the only user of the
// transform afterwards. The two rings are shared with the microphone thread
// (input) and the RTP AAC thread (output).
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Media/Transform.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"

class AacEncoderRunner : public RunnerBase {
public:
    AacEncoderRunner() = default;
    ~AacEncoderRunner() override;

    // Picks the first PCM -> AAC encoder, configures it for the microphone's
    // type and gives the encoded ring one sample per slot (unless the encoder
    // provides its own). The caller keeps its reference to the type.
    ErrorCode Setup(IMFMediaType* microphoneOutMediaType, RingBufferIMFSample* pMicrophoneSampleRingBuffer,
                    RingBufferIMFSample* pAacEncodedRingBuffer);
    void Run() override;
    // Play after a pause: the microphone ring may still hold chunks captured
    // before the pause. They are skipped, not encoded: in the encoder they
    // would come out mixed into the first fresh units, stamped as fresh.
    void OnResume() override;

    // 576 kbit/s for six channels, 96 kbit/s otherwise.
    static UINT32 AverageBytesPerSecond(UINT32 channels) { return channels == 6 ? 72000 : 12000; }

private:
    ErrorCode BuildOutputType(IMFMediaType* inputType, ComPtr<IMFMediaType>* outputType);
    ErrorCode ActivateEncoder();
    ErrorCode ConfigureEncoder(IMFMediaType* inputType, IMFMediaType* outputType);
    bool RestartStreaming();
    // Moves every frame the encoder has ready into the encoded ring.
    void DrainOutput();
    // Waits for a slot of the encoded ring; false when none is to be had.
    bool AcquireOutputSlot(IMFSample** slot);
    void PublishOutput(MFT_OUTPUT_DATA_BUFFER& output);
    void EndStreaming();
    bool ProvidesSamples() const { return (outputStreamInfo.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0; }
    // The first failure of a run closes the server; later ones are only logged.
    void ReportOnce(ErrorCode code);
    // Captured wholly before the last resume.
    bool CapturedBeforeResume(IMFSample* input) const;

    bool streaming = false;
    ComPtr<IMFTransform> transform;
    RingBufferIMFSample* microphoneSampleRingBuffer = nullptr;
    RingBufferIMFSample* aacEncodedRingBuffer = nullptr;
    MFT_OUTPUT_STREAM_INFO outputStreamInfo{};
    DWORD inputStreamId = 0;
    DWORD outputStreamId = 0;
    bool errorReported = false;  // runner thread only
    // Capture time (100 ns) of the last resume; set on the caller's thread.
    std::atomic<int64_t> resumedAt{0};
};
