// The platform's software H.264 encoder (synchronous), the IMFTransform and
// ICodecAPI face of H264Encoder: the output type first, then an input type
// of the same frame size; the sequence header goes onto the output type; one
// input sample in, one Annex B picture out, written into the caller's sample
// with the input's time. Raw frames reach libavcodec without a copy, at the
// input type's stride, their media buffer held while it reads them.
// Callable from any thread; every operation on the encoder takes mutex_.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "Platform/Media/Transform.h"
#include "Platform/Native/H264Encoder.h"

inline constexpr CLSID CLSID_CMSH264EncoderMFT{
    0x6CA50344, 0x051A, 0x4DED, {0x97, 0x79, 0xA4, 0x33, 0x05, 0x16, 0x5E, 0x35}};

class H264EncoderTransform final : public ComBase<IMFTransform, ICodecAPI> {
public:
    static HRESULT Create(IMFTransform** transform);

    // backend: another libavcodec encoder than libx264 (not owned; outlives
    // the transform); null: libx264.
    explicit H264EncoderTransform(H264CodecBackend* backend = nullptr);

    HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                            DWORD* outputMaximum) override;
    HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override;
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* streamInfo) override;
    HRESULT GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) override;
    // The store MF_LOW_LATENCY is read from when a type is set.
    HRESULT GetAttributes(IMFAttributes** attributes) override;
    HRESULT GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex, IMFMediaType** type) override;
    HRESULT GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) override;
    // MF_E_TRANSFORM_TYPE_NOT_SET before the output type; opens the encoder.
    HRESULT SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) override;
    // A new stream drops the input type; the same stream again (as after a
    // format change) keeps the running encoder.
    HRESULT SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) override;
    HRESULT GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) override;
    HRESULT GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) override;
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    // MF_E_NOTACCEPTING while a picture waits for ProcessOutput; E_INVALIDARG
    // for a frame shorter than its type says.
    HRESULT ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) override;
    // MF_E_TRANSFORM_NEED_MORE_INPUT when no picture waits; the caller's
    // sample must hold a buffer of GetOutputStreamInfo's cbSize (a picture
    // that does not fit stays for the next call).
    HRESULT ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                          DWORD* status) override;

    // ICodecAPI: slice control, the low-latency mode and forcing a key frame.
    HRESULT IsSupported(const GUID* api) override;
    HRESULT GetValue(const GUID* api, VARIANT* value) override;
    HRESULT SetValue(const GUID* api, VARIANT* value) override;

private:
    bool TypesSet() const { return outputType_ && inputType_; }
    bool LowLatency() const;
    H264EncoderSettings EffectiveSettings() const;
    HRESULT OpenEncoder();
    HRESULT SetSequenceHeader();
    HRESULT SetSliceControl(UINT32 mode, UINT32 size);
    HRESULT Encode(IMFSample* sample);
    HRESULT Drain();
    void KeepEncoded();

    std::mutex mutex_;
    H264CodecBackend* const backend_;
    ComPtr<IMFAttributes> attributes_;
    // Guarded by mutex_.
    ComPtr<IMFMediaType> outputType_;
    ComPtr<IMFMediaType> inputType_;
    H264EncoderSettings output_;
    GUID inputSubtype_ = GUID_NULL;
    uint32_t inputStride_ = 0;
    UINT32 inputWidth_ = 0;
    UINT32 inputHeight_ = 0;
    bool lowLatency_ = false;
    UINT32 sliceMode_ = eAVEncSliceControlMode_MB;
    UINT32 sliceSize_ = 0;
    H264Encoder encoder_;
    std::deque<EncodedFrame> pending_;   // pictures waiting for ProcessOutput
    std::vector<EncodedFrame> encoded_;  // what one Encode or Drain gave, reused
};
