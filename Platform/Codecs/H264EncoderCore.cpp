/*
 * Turns media types and codec settings into one H264EncoderSettings value and feeds samples to the
 * encoder opened with it. The output type comes first, because the input type is checked against
 * its frame size. Accepting the input type opens the encoder, whose sequence header is then stored
 * on the output type. A slice control change reopens an open encoder, and Encode opens a closed
 * one. An output type that describes a different stream drops the input type, which must then be
 * set again.
 */
#include "Platform/Codecs/H264EncoderCore.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

constexpr UINT32 kMaxDimension = 8192;
// GetInputAvailableType offers these by index, in this order. Each entry needs a case in
// PixelFormatOf, or CheckInputType would refuse a type that had been offered.
const GUID* const kInputSubtypes[] = {&MFVideoFormat_NV12, &MFVideoFormat_I420, &MFVideoFormat_IYUV,
                                      &MFVideoFormat_YUY2, &MFVideoFormat_MJPG};

// Compares just the fields ParseOutputType fills in. Low latency, input format, stride and slice
// limits are added later by EffectiveSettings, so freshly parsed settings do not carry them.
bool SameStream(const H264EncoderSettings& a, const H264EncoderSettings& b) {
    return a.width == b.width && a.height == b.height && a.fpsNumerator == b.fpsNumerator &&
           a.fpsDenominator == b.fpsDenominator && a.bitRate == b.bitRate && a.profile == b.profile;
}

HRESULT ResultCode(H264Encoder::Result result) {
    switch (result) {
        case H264Encoder::Result::Ok: return S_OK;
        case H264Encoder::Result::BadFrame: return E_INVALIDARG;
        default: return E_FAIL;
    }
}

HRESULT Invalid(const std::string& what) {
    NUV_LOG_ERROR(what, "H264EncoderCore::ParseOutputType");
    return MF_E_INVALIDMEDIATYPE;
}

}  // namespace

HRESULT H264EncoderCore::ParseOutputType(IMFMediaType* type, H264EncoderSettings* settings) {
    GUID major{}, subtype{};
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video)
        return Invalid("Output type is not video");
    if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_H264)
        return Invalid("Output subtype is not H.264");
    UINT32 width = 0, height = 0, numerator = 0, denominator = 0, bitRate = 0;
    // 4:2:0 chroma has half the width and half the height of luma, so odd sizes are refused:
    // 1280x720 passes, 1279x720 does not.
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) || width == 0 || height == 0 ||
        width % 2 != 0 || height % 2 != 0 || width > kMaxDimension || height > kMaxDimension)
        return Invalid(stringf("Output frame size missing or unsupported: %ux%u", width, height));
    // The zero tests must come before the division. It is an integer division: 30000/1001 gives 29
    // and passes, 241/1 is refused.
    if (FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) || numerator == 0 ||
        denominator == 0 || numerator / denominator > 240)
        return Invalid(stringf("Output frame rate missing or unsupported: %u/%u", numerator, denominator));
    if (FAILED(type->GetUINT32(MF_MT_AVG_BITRATE, &bitRate)) || bitRate == 0) return Invalid("Output bit rate missing");
    // A type that names no profile is taken as Baseline, not as an error.
    const UINT32 profile = MFGetAttributeUINT32(type, MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Base);
    if (profile != eAVEncH264VProfile_Base && profile != eAVEncH264VProfile_Main && profile != eAVEncH264VProfile_High)
        return Invalid(stringf("Unsupported H.264 profile: %u", profile));
    // Written only after every check has passed, so a refused type leaves the caller's settings
    // untouched.
    settings->width = static_cast<int>(width);
    settings->height = static_cast<int>(height);
    settings->fpsNumerator = static_cast<int>(numerator);
    settings->fpsDenominator = static_cast<int>(denominator);
    settings->bitRate = bitRate;
    settings->profile = static_cast<int>(profile);
    return S_OK;
}

std::optional<PixelFormat> H264EncoderCore::PixelFormatOf(REFGUID subtype) {
    if (subtype == MFVideoFormat_NV12) return PixelFormat::Nv12;
    if (subtype == MFVideoFormat_I420 || subtype == MFVideoFormat_IYUV) return PixelFormat::I420;
    if (subtype == MFVideoFormat_YUY2) return PixelFormat::Yuy2;
    if (subtype == MFVideoFormat_MJPG) return PixelFormat::Mjpeg;
    return std::nullopt;
}

HRESULT H264EncoderCore::CheckInputType(IMFMediaType* type, const H264EncoderSettings& output, GUID* subtype,
                                        uint32_t* stride) {
    GUID major{};
    UINT32 width = 0, height = 0;
    // The order of the tests matters: PixelFormatOf needs the subtype that GetGUID has just
    // stored. Passing them is also what makes the dereference of PixelFormatOf's result further
    // down valid.
    if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || major != MFMediaType_Video ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, subtype)) || !PixelFormatOf(*subtype)) {
        NUV_LOG_ERROR("Input type is not NV12, I420, IYUV, YUY2 or MJPG video", "H264EncoderCore::CheckInputType");
        return MF_E_INVALIDMEDIATYPE;
    }
    if (FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) ||
        width != static_cast<UINT32>(output.width) || height != static_cast<UINT32>(output.height)) {
        NUV_LOG_ERROR(
            stringf("Input frame size %ux%u differs from output %dx%d", width, height, output.width, output.height),
            "H264EncoderCore::CheckInputType");
        return MF_E_INVALIDMEDIATYPE;
    }
    *stride = MFGetAttributeUINT32(type, MF_MT_DEFAULT_STRIDE, 0);
    // A subtype without a raw layout skips the stride test. The stride is held unsigned, so a
    // negative one such as -1920 is stored as 0xFFFFF880; the log casts it back to a signed
    // number.
    const AVPixelFormat raw = PixelConverter::RawFormatOf(*PixelFormatOf(*subtype));
    if (raw != AV_PIX_FMT_NONE && !RawFrameLayout::Of(raw, output.width, output.height, *stride)) {
        NUV_LOG_ERROR(stringf("Input stride %d does not fit frames of %dx%d", static_cast<int>(*stride), output.width,
                              output.height),
                      "H264EncoderCore::CheckInputType");
        return MF_E_INVALIDMEDIATYPE;
    }
    return S_OK;
}

// A null type clears both types and closes the encoder. With the test-only flag the checks still
// run, but no state changes.
HRESULT H264EncoderCore::SetOutputType(IMFMediaType* type, DWORD flags) {
    const bool testOnly = (flags & MFT_SET_TYPE_TEST_ONLY) != 0;
    if (type == nullptr) {
        if (!testOnly) {
            outputType_ = nullptr;
            inputType_ = nullptr;
            encoder_.Close();
        }
        return S_OK;
    }
    H264EncoderSettings settings;
    const HRESULT hr = ParseOutputType(type, &settings);
    if (FAILED(hr) || testOnly) return hr;
    // Re-applying the same stream (as after a format change) keeps the running encoder.
    if (encoder_.IsOpen() && SameStream(settings, output_)) {
        // The sequence header lives on the type object, so a replacement object needs it written
        // again even though the encoder keeps running.
        outputType_ = type;
        return SetSequenceHeader();
    }
    outputType_ = type;
    output_ = settings;
    // The input type was checked against the previous frame size and the encoder was opened with
    // the previous settings, so neither may outlive the change.
    inputType_ = nullptr;
    encoder_.Close();
    return S_OK;
}

HRESULT H264EncoderCore::SetInputType(IMFMediaType* type, DWORD flags) {
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    const bool testOnly = (flags & MFT_SET_TYPE_TEST_ONLY) != 0;
    if (type == nullptr) {
        if (!testOnly) {
            inputType_ = nullptr;
            encoder_.Close();
        }
        return S_OK;
    }
    GUID subtype{};
    uint32_t stride = 0;
    HRESULT hr = CheckInputType(type, output_, &subtype, &stride);
    if (FAILED(hr) || testOnly) return hr;
    // These members must be stored before OpenEncoder, which reads the subtype and stride through
    // EffectiveSettings.
    inputType_ = type;
    inputSubtype_ = subtype;
    inputStride_ = stride;
    hr = OpenEncoder();
    // Clearing the type makes TypesSet false again, so Encode refuses samples until an input type
    // is accepted.
    if (FAILED(hr)) inputType_ = nullptr;
    return hr;
}

H264EncoderSettings H264EncoderCore::EffectiveSettings() const {
    H264EncoderSettings settings = output_;
    settings.lowLatency = lowLatency_;
    settings.input = PixelFormatOf(inputSubtype_).value_or(PixelFormat::I420);
    settings.inputStride = inputStride_;
    // A size of 0 leaves both slice limits at their defaults, whatever the mode.
    if (sliceSize_ != 0) {
        // Rounds up so that a partly filled last macroblock counts: a width of 1366 gives 1381 /
        // 16 = 86 per row, and a slice of 2 rows is then 172 macroblocks.
        const int macroblocksPerRow = (output_.width + 15) / 16;
        // The size arrives in bits but the limit is in bytes: 12000 becomes 1500.
        if (sliceMode_ == eAVEncSliceControlMode_Bits) settings.sliceMaxBytes = static_cast<int>(sliceSize_ / 8);
        if (sliceMode_ == eAVEncSliceControlMode_MB) settings.sliceMaxMacroblocks = static_cast<int>(sliceSize_);
        if (sliceMode_ == eAVEncSliceControlMode_MBRow)
            settings.sliceMaxMacroblocks = static_cast<int>(sliceSize_) * macroblocksPerRow;
    }
    return settings;
}

HRESULT H264EncoderCore::OpenEncoder() {
    if (!encoder_.Open(EffectiveSettings())) return E_FAIL;
    return SetSequenceHeader();
}

// outputType_ is used without a test. That holds because the encoder is opened only once an output
// type is set, clearing that type closes it, and Drain checks TypesSet first.
HRESULT H264EncoderCore::SetSequenceHeader() {
    const auto& header = encoder_.SequenceHeader();
    return outputType_->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), static_cast<UINT32>(header.size()));
}

// The values are stored even while the encoder is closed and take effect at the next OpenEncoder.
// Reopening an open one also rewrites the sequence header.
HRESULT H264EncoderCore::SetSliceControl(UINT32 mode, UINT32 size) {
    if (mode > eAVEncSliceControlMode_MBRow) return E_INVALIDARG;
    sliceMode_ = mode;
    sliceSize_ = size;
    return encoder_.IsOpen() ? OpenEncoder() : S_OK;
}

HRESULT H264EncoderCore::GetOutputCurrentType(IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyToOut(outputType_, type);
}

HRESULT H264EncoderCore::GetInputCurrentType(IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    if (!inputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyToOut(inputType_, type);
}

// There is a single entry, at index 0: a copy of the current output type with all its attributes,
// or a bare H.264 video type while none is set.
HRESULT H264EncoderCore::GetOutputAvailableType(DWORD index, IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    if (index > 0) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> available;
    HRESULT hr = MFCreateMediaType(available.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (outputType_) {
        outputType_->CopyAllItems(available.Get());
    } else {
        available->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        available->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    }
    *type = available.Detach();
    return S_OK;
}

// Each offered type carries the output's frame size, which CheckInputType demands, and no stride,
// which it reads as 0.
HRESULT H264EncoderCore::GetInputAvailableType(DWORD index, IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (index >= std::size(kInputSubtypes)) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> available;
    HRESULT hr = MFCreateMediaType(available.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    available->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    available->SetGUID(MF_MT_SUBTYPE, *kInputSubtypes[index]);
    MFSetAttributeSize(available.Get(), MF_MT_FRAME_SIZE, output_.width, output_.height);
    MFSetAttributeRatio(available.Get(), MF_MT_FRAME_RATE, output_.fpsNumerator, output_.fpsDenominator);
    *type = available.Detach();
    return S_OK;
}

// For 1920x1080 this gives 2073600 * 2 + 4096 = 4151296 bytes, against 3110400 for the raw
// picture. The kMaxDimension limit keeps the product well inside a DWORD.
DWORD H264EncoderCore::MaxOutputSize() const {
    // Above the raw 4:2:0 size: x264 never writes a picture larger than its PCM macroblocks.
    return static_cast<DWORD>(output_.width) * static_cast<DWORD>(output_.height) * 2 + 4096;
}

HRESULT H264EncoderCore::Encode(IMFSample* sample, std::vector<EncodedFrame>* out) {
    if (sample == nullptr) return E_POINTER;
    if (!TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // Each step below runs only if the one before it succeeded, so the early return never leaves
    // the buffer locked.
    HRESULT hr = encoder_.IsOpen() ? S_OK : OpenEncoder();
    ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(hr)) hr = sample->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf());
    BYTE* data = nullptr;
    DWORD length = 0;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, nullptr, &length);
    if (FAILED(hr)) return hr;
    VideoFrameView view;
    view.data = data;
    view.length = length;
    sample->GetSampleTime(&view.time);
    sample->GetSampleDuration(&view.duration);
    // libavcodec may read a raw frame after this call: it keeps a reference.
    view.hold.owner = buffer.Get();
    // The local ComPtr drops its reference when this method returns, so a reader that outlives the
    // call must take its own through acquire and give it back through release.
    view.hold.acquire = [](void* owner) { static_cast<IMFMediaBuffer*>(owner)->AddRef(); };
    view.hold.release = [](void* owner) { static_cast<IMFMediaBuffer*>(owner)->Release(); };
    const H264Encoder::Result result = encoder_.Encode(view, out);
    buffer->Unlock();
    return ResultCode(result);
}

HRESULT H264EncoderCore::Drain(std::vector<EncodedFrame>* out) {
    // A closed encoder holds nothing back, so draining it succeeds with no pictures.
    if (!encoder_.IsOpen()) return S_OK;
    const HRESULT hr = ResultCode(encoder_.Drain(out));
    if (FAILED(hr) || !TypesSet()) return hr;
    // Draining reopens the encoder, so its header is stored on the output type again.
    return SetSequenceHeader();
}
