// What both H.264 encoder transforms share: media-type negotiation (output
// type first, then the input type of the same frame size), the encoder
// settings that ICodecAPI and the attribute store change, and the encoding
// of one input sample into one Annex B picture that keeps the input's time.
// Not thread-safe: the owning transform serialises calls.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "Platform/Codecs/VideoFrameConverter.h"
#include "Platform/Codecs/X264Encoder.h"
#include "Platform/Media/Transform.h"

struct EncodedFrame {
    std::vector<uint8_t> bytes;
    LONGLONG time = 0;
    LONGLONG duration = 0;
    bool keyFrame = false;
};

class H264EncoderCore {
public:
    static constexpr LONGLONG kMaxIdrInterval = 20000000;  // 2 s in 100-ns units

    // Reads the output type's settings; MF_E_INVALIDMEDIATYPE when one is
    // missing or wrong. Pure: no state changes.
    static HRESULT ParseOutputType(IMFMediaType* type, X264Settings* settings);
    // MF_E_INVALIDMEDIATYPE unless the type is video of a supported subtype,
    // of the output's frame size and (raw frames) with a usable
    // MF_MT_DEFAULT_STRIDE; *stride gets that stride (0: packed).
    static HRESULT CheckInputType(IMFMediaType* type, const X264Settings& output, GUID* subtype, uint32_t* stride);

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
    void RequestIdr() { idrRequested_ = true; }
    // Encodes one sample; the pictures the encoder gives are appended to out.
    HRESULT Encode(IMFSample* sample, std::vector<EncodedFrame>* out);
    // Gives what the encoder held back, then reopens it for the next stream.
    HRESULT Drain(std::vector<EncodedFrame>* out);
    // The bytes of a frame that has been written out, for the next pictures.
    void Recycle(std::vector<uint8_t>&& bytes) { encoder_.Recycle(std::move(bytes)); }

private:
    HRESULT OpenEncoder();
    // NV12 and I420 samples are encoded from their own memory (at their own
    // stride), without a copy.
    bool EncodesInPlace() const;
    HRESULT WrapInput(IMFMediaBuffer* buffer, BYTE* data, DWORD length);
    void Collect(std::vector<EncodedPicture>& pictures, std::vector<EncodedFrame>* out);
    X264Settings EffectiveSettings() const;

    // Sample time and duration by pts: pts count up from 0, and an encoder
    // holds back far fewer frames than this (none in low-latency mode).
    struct FrameTimes {
        int64_t pts = -1;
        LONGLONG time = 0;
        LONGLONG duration = 0;
    };
    static constexpr size_t kTimesRing = 64;

    ComPtr<IMFMediaType> outputType_;
    ComPtr<IMFMediaType> inputType_;
    X264Settings output_;
    GUID inputSubtype_ = GUID_NULL;
    uint32_t inputStride_ = 0;
    bool lowLatency_ = false;
    UINT32 sliceMode_ = eAVEncSliceControlMode_MB;
    UINT32 sliceSize_ = 0;
    X264Encoder encoder_;
    VideoFrameConverter converter_;
    AvFramePtr wrapped_{av_frame_alloc()};
    bool idrRequested_ = true;
    LONGLONG lastIdrTime_ = 0;
    int64_t nextPts_ = 0;
    std::array<FrameTimes, kTimesRing> times_{};
    std::vector<EncodedPicture> pictures_;
};
