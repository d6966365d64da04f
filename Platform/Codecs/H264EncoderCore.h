// The media-platform face of the native H.264 encoder, shared by the H.264
// transforms: media-type negotiation (output type first, then the input type
// of the same frame size), the settings that ICodecAPI and the attribute
// store change, the sequence header on the output type, and samples handed to
// H264Encoder as frame views (raw ones without a copy, the media buffer held
// while libavcodec reads it). Not thread-safe: the owning transform
// serialises calls.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include <optional>

#include "Platform/Media/Transform.h"
#include "Platform/Native/H264Encoder.h"

class H264EncoderCore {
public:
    // Reads the output type's settings; MF_E_INVALIDMEDIATYPE when one is
    // missing or wrong. Pure: no state changes.
    static HRESULT ParseOutputType(IMFMediaType* type, H264EncoderSettings* settings);
    // MF_E_INVALIDMEDIATYPE unless the type is video of a supported subtype,
    // of the output's frame size and (raw frames) with a usable
    // MF_MT_DEFAULT_STRIDE; *stride gets that stride (0: packed).
    static HRESULT CheckInputType(IMFMediaType* type, const H264EncoderSettings& output, GUID* subtype,
                                  uint32_t* stride);
    // The native format of a subtype the encoder takes.
    static std::optional<PixelFormat> PixelFormatOf(REFGUID subtype);

    HRESULT SetOutputType(IMFMediaType* type, DWORD flags);
    HRESULT SetInputType(IMFMediaType* type, DWORD flags);
    HRESULT GetOutputCurrentType(IMFMediaType** type);
    HRESULT GetInputCurrentType(IMFMediaType** type);
    HRESULT GetOutputAvailableType(DWORD index, IMFMediaType** type);
    HRESULT GetInputAvailableType(DWORD index, IMFMediaType** type);
    bool TypesSet() const { return outputType_ && inputType_; }
    // Large enough for any picture of the output size.
    DWORD MaxOutputSize() const;

    // MF_LOW_LATENCY, read when the encoder opens.
    void SetLowLatency(bool lowLatency) { lowLatency_ = lowLatency; }
    // eAVEncSliceControlMode and its size; applied by reopening an open encoder.
    HRESULT SetSliceControl(UINT32 mode, UINT32 size);
    UINT32 SliceMode() const { return sliceMode_; }
    UINT32 SliceSize() const { return sliceSize_; }

    // The next picture is an IDR with SPS/PPS in front.
    void RequestIdr() { encoder_.RequestIdr(); }
    // Encodes one sample; the pictures the encoder gives are appended to out.
    HRESULT Encode(IMFSample* sample, std::vector<EncodedFrame>* out);
    // Gives what the encoder held back, then reopens it for the next stream.
    HRESULT Drain(std::vector<EncodedFrame>* out);
    // The bytes of a frame that has been written out, for the next pictures.
    void Recycle(std::vector<uint8_t>&& bytes) { encoder_.Recycle(std::move(bytes)); }

private:
    HRESULT OpenEncoder();
    HRESULT SetSequenceHeader();
    H264EncoderSettings EffectiveSettings() const;

    ComPtr<IMFMediaType> outputType_;
    ComPtr<IMFMediaType> inputType_;
    H264EncoderSettings output_;
    GUID inputSubtype_ = GUID_NULL;
    uint32_t inputStride_ = 0;
    bool lowLatency_ = false;
    UINT32 sliceMode_ = eAVEncSliceControlMode_MB;
    UINT32 sliceSize_ = 0;
    H264Encoder encoder_;
};
