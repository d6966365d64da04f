// The platform's software H.264 encoder (synchronous): one input sample in,
// one Annex B picture out, written into the caller's sample with the input's
// time. Called by the encoder runner's thread; every operation takes mutex_.
#pragma once

#include <deque>

#include "Platform/Codecs/H264TransformCommon.h"

inline constexpr CLSID CLSID_CMSH264EncoderMFT{
    0x6CA50344, 0x051A, 0x4DED, {0x97, 0x79, 0xA4, 0x33, 0x05, 0x16, 0x5E, 0x35}};

class H264EncoderTransform final : public H264TransformCommon<> {
public:
    static HRESULT Create(IMFTransform** transform);

    HRESULT GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) override;
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    // MF_E_NOTACCEPTING while a picture waits for ProcessOutput.
    HRESULT ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) override;
    // MF_E_TRANSFORM_NEED_MORE_INPUT when no picture waits; the caller's
    // sample must hold a buffer of GetOutputStreamInfo's cbSize.
    HRESULT ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                          DWORD* status) override;

private:
    std::deque<EncodedFrame> pending_;
    std::vector<EncodedFrame> encoded_;
};

// Writes one picture into sample's buffer and stamps it; MF_E_BUFFERTOOSMALL
// when the buffer cannot hold it.
HRESULT WriteEncodedFrame(const EncodedFrame& frame, IMFSample* sample);
