#include "Platform/Codecs/H264EncoderTransform.h"

#include "Platform/Codecs/H264MediaType.h"
#include "Platform/Codecs/SingleStreamTransform.h"

namespace {

template <class P>
HRESULT CheckCall(DWORD streamId, P* pointer) {
    if (pointer == nullptr) return E_POINTER;
    return streamId == 0 ? S_OK : MF_E_INVALIDSTREAMNUMBER;
}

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

}  // namespace

HRESULT H264EncoderTransform::Create(IMFTransform** transform) {
    if (transform == nullptr) return E_POINTER;
    *transform = MakeComObject<H264EncoderTransform>().Detach();
    return S_OK;
}

H264EncoderTransform::H264EncoderTransform(H264CodecBackend* backend) : backend_(backend) {
    MFCreateAttributes(attributes_.ReleaseAndGetAddressOf(), 4);
}

HRESULT H264EncoderTransform::GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                                              DWORD* outputMaximum) {
    return SingleStreamTransform::GetStreamLimits(inputMinimum, inputMaximum, outputMinimum, outputMaximum);
}

HRESULT H264EncoderTransform::GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) {
    return SingleStreamTransform::GetStreamCount(inputStreams, outputStreams);
}

HRESULT H264EncoderTransform::GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* streamInfo) {
    if (HRESULT hr = CheckCall(inputStreamId, streamInfo); FAILED(hr)) return hr;
    *streamInfo = MFT_INPUT_STREAM_INFO{0, 0, 0, 0, 0};
    return S_OK;
}

HRESULT H264EncoderTransform::GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(outputStreamId, streamInfo); FAILED(hr)) return hr;
    if (!TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    // Above the raw 4:2:0 size: x264 never writes a picture larger than its PCM macroblocks.
    const DWORD maxPicture = static_cast<DWORD>(output_.width) * static_cast<DWORD>(output_.height) * 2 + 4096;
    *streamInfo = MFT_OUTPUT_STREAM_INFO{MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER,
                                         maxPicture, 0};
    return S_OK;
}

HRESULT H264EncoderTransform::GetAttributes(IMFAttributes** attributes) { return CopyToOut(attributes_, attributes); }

HRESULT H264EncoderTransform::GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex, IMFMediaType** type) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(inputStreamId, type); FAILED(hr)) return hr;
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (typeIndex >= std::size(H264MediaType::kInputSubtypes)) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> available;
    HRESULT hr = MFCreateMediaType(available.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    available->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    available->SetGUID(MF_MT_SUBTYPE, *H264MediaType::kInputSubtypes[typeIndex]);
    MFSetAttributeSize(available.Get(), MF_MT_FRAME_SIZE, output_.width, output_.height);
    MFSetAttributeRatio(available.Get(), MF_MT_FRAME_RATE, output_.fpsNumerator, output_.fpsDenominator);
    *type = available.Detach();
    return S_OK;
}

HRESULT H264EncoderTransform::GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(outputStreamId, type); FAILED(hr)) return hr;
    if (typeIndex > 0) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> available;
    HRESULT hr = MFCreateMediaType(available.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    if (outputType_) {
        outputType_->CopyAllItems(available.Get());  // with the sequence header once the encoder is open
    } else {
        available->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        available->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    }
    *type = available.Detach();
    return S_OK;
}

bool H264EncoderTransform::LowLatency() const {
    return MFGetAttributeUINT32(attributes_.Get(), MF_LOW_LATENCY, FALSE) != FALSE;
}

HRESULT H264EncoderTransform::SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(outputStreamId, this); FAILED(hr)) return hr;
    lowLatency_ = LowLatency();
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
    const HRESULT hr = H264MediaType::ParseOutput(type, &settings);
    if (FAILED(hr) || testOnly) return hr;
    if (encoder_.IsOpen() && SameStream(settings, output_)) {
        outputType_ = type;
        return SetSequenceHeader();
    }
    outputType_ = type;
    output_ = settings;
    inputType_ = nullptr;
    encoder_.Close();
    return S_OK;
}

HRESULT H264EncoderTransform::SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(inputStreamId, this); FAILED(hr)) return hr;
    lowLatency_ = LowLatency();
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
    UINT32 width = 0, height = 0;
    HRESULT hr = H264MediaType::CheckInput(type, output_, &subtype, &stride, &width, &height);
    if (FAILED(hr) || testOnly) return hr;
    inputType_ = type;
    inputSubtype_ = subtype;
    inputStride_ = stride;
    inputWidth_ = width;
    inputHeight_ = height;
    hr = OpenEncoder();
    if (FAILED(hr)) inputType_ = nullptr;
    return hr;
}

HRESULT H264EncoderTransform::GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(inputStreamId, type); FAILED(hr)) return hr;
    if (!inputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyToOut(inputType_, type);
}

HRESULT H264EncoderTransform::GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(outputStreamId, type); FAILED(hr)) return hr;
    if (!outputType_) return MF_E_TRANSFORM_TYPE_NOT_SET;
    return CopyToOut(outputType_, type);
}

H264EncoderSettings H264EncoderTransform::EffectiveSettings() const {
    H264EncoderSettings settings = output_;
    settings.lowLatency = lowLatency_;
    settings.input = H264MediaType::PixelFormatOf(inputSubtype_).value_or(PixelFormat::I420);
    settings.inputStride = inputStride_;
    settings.backend = backend_;
    if (inputWidth_ != static_cast<UINT32>(output_.width) || inputHeight_ != static_cast<UINT32>(output_.height)) {
        settings.inputWidth = static_cast<int>(inputWidth_);
        settings.inputHeight = static_cast<int>(inputHeight_);
    }
    if (sliceSize_ != 0) {
        const int macroblocksPerRow = (output_.width + 15) / 16;
        if (sliceMode_ == eAVEncSliceControlMode_Bits) settings.sliceMaxBytes = static_cast<int>(sliceSize_ / 8);
        if (sliceMode_ == eAVEncSliceControlMode_MB) settings.sliceMaxMacroblocks = static_cast<int>(sliceSize_);
        if (sliceMode_ == eAVEncSliceControlMode_MBRow)
            settings.sliceMaxMacroblocks = static_cast<int>(sliceSize_) * macroblocksPerRow;
    }
    return settings;
}

HRESULT H264EncoderTransform::OpenEncoder() {
    if (!encoder_.Open(EffectiveSettings())) return E_FAIL;
    return SetSequenceHeader();
}

HRESULT H264EncoderTransform::SetSequenceHeader() {
    const auto& header = encoder_.SequenceHeader();
    return outputType_->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), static_cast<UINT32>(header.size()));
}

HRESULT H264EncoderTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
    std::lock_guard lock(mutex_);
    switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH: pending_.clear(); return S_OK;
        case MFT_MESSAGE_COMMAND_DRAIN: return Drain();
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM: encoder_.RequestIdr(); return S_OK;
        case MFT_MESSAGE_SET_D3D_MANAGER:  // a software encoder has no use for the device
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM: return S_OK;
        default: return E_NOTIMPL;
    }
}

HRESULT H264EncoderTransform::ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(inputStreamId, sample); FAILED(hr)) return hr;
    if (!TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (!pending_.empty()) return MF_E_NOTACCEPTING;
    return Encode(sample);
}

// Hands the sample to the encoder as a frame view; the pictures it gives wait in pending_.
HRESULT H264EncoderTransform::Encode(IMFSample* sample) {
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
    view.hold.acquire = [](void* owner) { static_cast<IMFMediaBuffer*>(owner)->AddRef(); };
    view.hold.release = [](void* owner) { static_cast<IMFMediaBuffer*>(owner)->Release(); };
    encoded_.clear();
    const H264Encoder::Result result = encoder_.Encode(view, &encoded_);
    buffer->Unlock();
    KeepEncoded();
    return ResultCode(result);
}

// Gives what the encoder held back, then reopens it for the next stream.
HRESULT H264EncoderTransform::Drain() {
    if (!encoder_.IsOpen()) return S_OK;
    encoded_.clear();
    const HRESULT hr = ResultCode(encoder_.Drain(&encoded_));
    KeepEncoded();
    if (FAILED(hr) || !TypesSet()) return hr;
    return SetSequenceHeader();
}

void H264EncoderTransform::KeepEncoded() {
    for (EncodedFrame& frame : encoded_) pending_.push_back(std::move(frame));
}

HRESULT H264EncoderTransform::ProcessOutput(DWORD, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                            DWORD* status) {
    if (HRESULT hr = SingleStreamTransform::BeginProcessOutput(outputBufferCount, outputSamples, status); FAILED(hr))
        return hr;
    std::lock_guard lock(mutex_);
    MFT_OUTPUT_DATA_BUFFER& output = outputSamples[0];
    if (!TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (pending_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (output.pSample == nullptr) return E_INVALIDARG;  // this encoder does not provide samples
    const EncodedFrame& frame = pending_.front();
    const HRESULT hr =
        SingleStreamTransform::WriteBytes(frame.bytes, output.pSample, "H264EncoderTransform::ProcessOutput");
    if (FAILED(hr)) return hr;
    output.pSample->SetSampleTime(frame.time);
    if (frame.duration > 0) output.pSample->SetSampleDuration(frame.duration);
    encoder_.Recycle(std::move(pending_.front().bytes));
    pending_.pop_front();
    if (!pending_.empty()) output.dwStatus = MFT_OUTPUT_DATA_BUFFER_INCOMPLETE;
    return S_OK;
}

HRESULT H264EncoderTransform::IsSupported(const GUID* api) {
    if (api == nullptr) return E_POINTER;
    const bool known = *api == CODECAPI_AVEncSliceControlMode || *api == CODECAPI_AVEncSliceControlSize ||
                       *api == CODECAPI_AVLowLatencyMode || *api == CODECAPI_AVEncVideoForceKeyFrame;
    return known ? S_OK : E_NOTIMPL;
}

HRESULT H264EncoderTransform::GetValue(const GUID* api, VARIANT* value) {
    if (api == nullptr || value == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *value = VARIANT{};
    value->vt = VT_UI4;
    if (*api == CODECAPI_AVEncSliceControlMode)
        value->ulVal = sliceMode_;
    else if (*api == CODECAPI_AVEncSliceControlSize)
        value->ulVal = sliceSize_;
    else if (*api == CODECAPI_AVLowLatencyMode)
        value->ulVal = MFGetAttributeUINT32(attributes_.Get(), MF_LOW_LATENCY, 0);
    else
        return E_NOTIMPL;
    return S_OK;
}

HRESULT H264EncoderTransform::SetValue(const GUID* api, VARIANT* value) {
    if (api == nullptr || value == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (*api == CODECAPI_AVLowLatencyMode) {
        const bool on = value->vt == VT_BOOL ? value->boolVal : value->ulVal != 0;
        return attributes_->SetUINT32(MF_LOW_LATENCY, on ? TRUE : FALSE);
    }
    if (value->vt != VT_UI4) return E_INVALIDARG;
    if (*api == CODECAPI_AVEncVideoForceKeyFrame) {
        if (value->ulVal != 0) encoder_.RequestIdr();
        return S_OK;
    }
    if (*api == CODECAPI_AVEncSliceControlMode) return SetSliceControl(value->ulVal, sliceSize_);
    if (*api == CODECAPI_AVEncSliceControlSize) return SetSliceControl(sliceMode_, value->ulVal);
    return E_NOTIMPL;
}

// Applied by reopening an open encoder.
HRESULT H264EncoderTransform::SetSliceControl(UINT32 mode, UINT32 size) {
    if (mode > eAVEncSliceControlMode_MBRow) return E_INVALIDARG;
    sliceMode_ = mode;
    sliceSize_ = size;
    return encoder_.IsOpen() ? OpenEncoder() : S_OK;
}
