// The platform's AAC encoder (synchronous): 16-bit PCM at 44100 or 48000 Hz
// with 1, 2 or 6 channels in, raw AAC-LC access units out, one per
// ProcessOutput. Each unit's time is the first input's time plus its position
// in the stream, computed from a sample counter (no jitter). An input whose
// time strays from the count by more than kResyncTolerance (input lost
// upstream, a device clock drifting) moves the count onto it, so the units
// keep their capture times. Called by the AAC encoder runner's thread; every
// operation takes mutex_.
#pragma once

#include <deque>
#include <mutex>

#include "Platform/Native/AacEncoder.h"
#include "Platform/Media/Transform.h"

inline constexpr CLSID CLSID_AACMFTEncoder{
    0x93AF0C51, 0x2275, 0x45D2, {0xA3, 0x5B, 0xF2, 0xBA, 0x21, 0xCA, 0xED, 0x00}};

struct AacFormat {
    UINT32 sampleRate = 0;
    UINT32 channels = 0;
    UINT32 bytesPerSecond = 0;  // output only
};

class AacEncoderTransform final : public ComBase<IMFTransform> {
public:
    static constexpr LONGLONG kResyncTolerance = 100000;  // 10 ms in 100-ns units

    static HRESULT Create(IMFTransform** transform);
    // The 2-byte AudioSpecificConfig of AAC-LC for the rate and channel count.
    static UINT16 AudioSpecificConfig(UINT32 sampleRate, UINT32 channels);
    // MF_E_INVALIDMEDIATYPE unless a supported PCM / AAC type.
    static HRESULT ParseInputType(IMFMediaType* type, AacFormat* format);
    static HRESULT ParseOutputType(IMFMediaType* type, AacFormat* format);

    AacEncoderTransform();

    HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                            DWORD* outputMaximum) override;
    HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override;
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* streamInfo) override;
    HRESULT GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) override;
    HRESULT GetAttributes(IMFAttributes** attributes) override;
    HRESULT GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex, IMFMediaType** type) override;
    HRESULT GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) override;
    HRESULT SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) override;
    HRESULT SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) override;
    HRESULT GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) override;
    HRESULT GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) override;
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    // MF_E_NOTACCEPTING once a second of input waits unencoded.
    HRESULT ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) override;
    HRESULT ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                          DWORD* status) override;

private:
    bool Ready() const { return inputType_ && outputType_ && encoder_.IsOpen(); }
    HRESULT OpenEncoder();
    LONGLONG UnitTime(int64_t index) const;
    HRESULT Write(const AacUnit& unit, IMFSample* sample);
    void Restart();

    std::mutex mutex_;
    ComPtr<IMFAttributes> attributes_;
    ComPtr<IMFMediaType> inputType_;
    ComPtr<IMFMediaType> outputType_;
    AacFormat input_;
    AacFormat output_;
    AacEncoder encoder_;
    std::deque<AacUnit> pending_;  // units waiting after a drain or a too-small buffer
    AacUnit scratch_;              // the unit being written when none is pending
    // Counts an input of `length` bytes, keeping the count on its time when stamped.
    void FollowInputTime(bool stamped, LONGLONG time, DWORD length);

    bool baseTimeSet_ = false;
    LONGLONG baseTime_ = 0;
    int64_t inputFrames_ = 0;  // pushed since the base time
};
