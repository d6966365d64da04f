/*
 * Keeps a queue of encoded pictures between the calls that produce them and the one that hands
 * them out. ProcessInput and a drain fill it; ProcessOutput empties it, one picture per call.
 * Since new input is refused until the queue is empty, a caller feeds one sample and then takes
 * output until MF_E_TRANSFORM_NEED_MORE_INPUT. Once a picture is copied out, its byte vector goes
 * back to the core for later pictures.
 */
#include "Platform/Codecs/H264EncoderTransform.h"

#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

HRESULT H264EncoderTransform::Create(IMFTransform** transform) {
    if (transform == nullptr) return E_POINTER;
    *transform = MakeComObject<H264EncoderTransform>().Detach();
    return S_OK;
}

HRESULT H264EncoderTransform::GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(outputStreamId, streamInfo); FAILED(hr)) return hr;
    // The buffer size is computed from the output frame size, so there is no answer before the
    // types are set.
    if (!core_.TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *streamInfo = MFT_OUTPUT_STREAM_INFO{MFT_OUTPUT_STREAM_WHOLE_SAMPLES | MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER,
                                         core_.MaxOutputSize(), 0};
    return S_OK;
}

HRESULT H264EncoderTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) {
    std::lock_guard lock(mutex_);
    switch (message) {
        case MFT_MESSAGE_COMMAND_FLUSH: pending_.clear(); return S_OK;
        case MFT_MESSAGE_COMMAND_DRAIN: {
            // The core appends to this scratch vector, so it is cleared first; otherwise the
            // moved-from frames of the previous call would be queued again.
            encoded_.clear();
            const HRESULT hr = core_.Drain(&encoded_);
            for (EncodedFrame& frame : encoded_) pending_.push_back(std::move(frame));
            return hr;
        }
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM: core_.RequestIdr(); return S_OK;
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
    if (!core_.TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (!pending_.empty()) return MF_E_NOTACCEPTING;
    encoded_.clear();
    const HRESULT hr = core_.Encode(sample, &encoded_);
    // Runs even when hr is a failure, so pictures given before the error still reach
    // ProcessOutput.
    for (EncodedFrame& frame : encoded_) pending_.push_back(std::move(frame));
    return hr;
}

HRESULT H264EncoderTransform::ProcessOutput(DWORD, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                            DWORD* status) {
    if (outputSamples == nullptr || status == nullptr) return E_POINTER;
    if (outputBufferCount != 1) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *status = 0;
    MFT_OUTPUT_DATA_BUFFER& output = outputSamples[0];
    output.dwStatus = 0;
    // The pointer arguments were tested above, so this merely supplies a pointer that is not null.
    if (HRESULT hr = CheckCall(output.dwStreamID, this); FAILED(hr)) return hr;
    if (!core_.TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (pending_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (output.pSample == nullptr) return E_INVALIDARG;  // this encoder does not provide samples
    const HRESULT hr = WriteEncodedFrame(pending_.front(), output.pSample);
    // The picture stays at the front of the queue, so after MF_E_BUFFERTOOSMALL the caller can
    // fetch it again with a larger buffer.
    if (FAILED(hr)) return hr;
    // The bytes must be moved out before pop_front destroys the frame that owns them.
    core_.Recycle(std::move(pending_.front().bytes));
    pending_.pop_front();
    // Tells the caller to call again before it sends more input.
    if (!pending_.empty()) output.dwStatus = MFT_OUTPUT_DATA_BUFFER_INCOMPLETE;
    return S_OK;
}

HRESULT WriteEncodedFrame(const EncodedFrame& frame, IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    // For a sample with a single buffer this returns that same buffer, so the copy below lands in
    // the caller's own memory.
    HRESULT hr = sample->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf());
    BYTE* data = nullptr;
    DWORD maxLength = 0;
    if (SUCCEEDED(hr)) hr = buffer->Lock(&data, &maxLength, nullptr);
    if (FAILED(hr)) return hr;
    if (frame.bytes.size() > maxLength) {
        buffer->Unlock();
        NUV_LOG_ERROR(
            stringf("Encoded picture of %zu bytes does not fit the %u-byte buffer", frame.bytes.size(), maxLength),
            "WriteEncodedFrame");
        return MF_E_BUFFERTOOSMALL;
    }
    std::memcpy(data, frame.bytes.data(), frame.bytes.size());
    buffer->Unlock();
    // The buffer is usually larger than the picture; the current length is what tells a reader
    // where the picture ends.
    buffer->SetCurrentLength(static_cast<DWORD>(frame.bytes.size()));
    sample->SetSampleTime(frame.time);
    // Without a positive duration, whatever the caller's sample already carries is left as it is.
    if (frame.duration > 0) sample->SetSampleDuration(frame.duration);
    return S_OK;
}
