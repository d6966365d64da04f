// The synchronous path (input, then output, on the runner's thread) and the
// input and output steps the event-driven path drives from its events.
#include <chrono>
#include <utility>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/pipeline/EventsProcessor.h"
#include "StreamServer/pipeline/H264EncoderRunner.h"
#include "StreamServer/pipeline/MetricsEvaluator.h"

// Moves one frame at a time from the camera ring into the encoder and one encoded picture at a
// time out to the second ring. RunSync alternates the two steps itself, while the event loop calls
// ProcessInput and DrainOneOutput as the encoder asks. DrainOneOutput picks the variant that fits
// whoever allocates the output samples; both variants go through CallProcessOutput and
// HandleOutputResult, which also deal with a format change. When the second ring cannot take a
// picture, it is still drawn from the encoder and counted as a discard, so encoding goes on.
bool H264EncoderRunner::ProcessInput() {
    IMFSample* sample = nullptr;
    // Each wait lasts at most kRingWaitMs, so a stop is noticed within about 100 ms even when no
    // camera frame arrives.
    while (sample == nullptr) {
        if (stopRequested) return false;
        bool timedOut = false;
        sample = cameraSampleRingBuffer->AcquireReadBuffer(kRingWaitMs, &timedOut);
    }
    // Taken after the wait, so the encode time does not include idling for the camera.
    inputTaken = std::chrono::steady_clock::now();
    // Reads and clears the request in one step: several requests before a frame merge into one,
    // and one arriving just afterwards is kept for the next frame.
    if (keyFrameRequested.exchange(false)) ForceKeyFrame();
    const HRESULT hr = transform->ProcessInput(inputStreamId, sample, 0);
    // Comes before the result is checked, so that a refused frame gives its slot back too.
    cameraSampleRingBuffer->ReleaseReadBuffer();
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to process input", "H264EncoderRunner::ProcessInput", __LINE__);
        return false;
    }
    return true;
}

void H264EncoderRunner::ForceKeyFrame() {
    ComPtr<ICodecAPI> codecApi;
    VARIANT value{};
    value.vt = VT_UI4;
    value.ulVal = 1;
    // An encoder without ICodecAPI is reported as E_NOINTERFACE. Failure is only logged, and the
    // frame is then encoded in the ordinary way.
    const HRESULT hr = SUCCEEDED(transform.As(&codecApi)) && codecApi
                           ? codecApi->SetValue(&CODECAPI_AVEncVideoForceKeyFrame, &value)
                           : E_NOINTERFACE;
    if (FAILED(hr)) LogHrError(hr, "Failed to force a key frame", "H264EncoderRunner::ProcessInput", __LINE__);
}

HRESULT H264EncoderRunner::CallProcessOutput(MFT_OUTPUT_DATA_BUFFER* buffer) {
    DWORD status = 0;
    const HRESULT hr = transform->ProcessOutput(0, 1, buffer, &status);
    // S_OK here means that a picture was produced, so callers need a single check. Needing more
    // input and a format change both come back as failures, with the encoder's own code.
    return HandleOutputResult(hr, buffer, status) ? S_OK : (SUCCEEDED(hr) ? E_FAIL : hr);
}

// True when an encoded sample was produced.
bool H264EncoderRunner::HandleOutputResult(HRESULT hr, MFT_OUTPUT_DATA_BUFFER* buffer, DWORD status) {
    constexpr const char* kFunction = "H264EncoderRunner::ProcessOutput";
    // No picture comes with a format change; the new type is applied and output is fetched again
    // on a later drain.
    if (hr == MF_E_TRANSFORM_STREAM_CHANGE && (buffer->dwStatus & MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE)) {
        ProcessOutputStreamChange();
        return false;
    }
    // Normal while the encoder is still gathering frames, hence a debug message and not an error.
    if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) {
        NUV_LOG_DEBUG("Need more input", kFunction);
        return false;
    }
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to process output", kFunction, __LINE__);
        return false;
    }
    if (status != 0) {
        NUV_LOG_WARNING(stringf("Ignoring status: 0x%X", status), kFunction);
    }
    if (buffer->dwStatus != 0) {
        NUV_LOG_WARNING(stringf("Ignoring buffer status: 0x%X", buffer->dwStatus), kFunction);
    }
    if (buffer->pEvents != nullptr) {
        NUV_LOG_WARNING("Unhandled event from ProcessOutput", kFunction);
        EventsProcessor::ProcessEvents(std::exchange(buffer->pEvents, nullptr));
    }
    return true;
}

bool H264EncoderRunner::ProcessOutput_SelfProvidedSamples() {
    bool timedOut = false;
    IMFSample* slot = h264EncodedRingBuffer->AcquireWriteBuffer(kRingWaitMs, &timedOut);
    if (slot == nullptr && !timedOut) {
        NUV_LOG_ERROR("Failed to acquire write buffer from ring-buffer",
                      "H264EncoderRunner::ProcessOutput_SelfProvidedSamples");
    }
    // With the ring full, the picture goes into discardSample, which keeps the encoder's output
    // moving at the cost of that one picture.
    IMFSample* target = slot != nullptr ? slot : discardSample.Get();
    MFT_OUTPUT_DATA_BUFFER buffer{outputStreamId, target, 0, nullptr};
    if (FAILED(CallProcessOutput(&buffer))) return false;  // the slot is simply not committed
    if (slot != nullptr) {
        h264EncodedRingBuffer->ReleaseWriteBuffer();
    } else {
        LONGLONG time = 0;
        // The encoder has just written this sample, so its time identifies the picture that was
        // lost.
        discardSample->GetSampleTime(&time);
        MetricsEvaluator::GetInstance()->AddEncoderDiscard(time);
    }
    return true;
}

bool H264EncoderRunner::ProcessOutput_EncoderProvidedSamples() {
    // The sample pointer starts out null because the encoder supplies its own; it stays null when
    // there is no output, and attaching null is harmless.
    MFT_OUTPUT_DATA_BUFFER buffer{outputStreamId, nullptr, 0, nullptr};
    const HRESULT hr = CallProcessOutput(&buffer);
    // The reference ProcessOutput handed over is released exactly once.
    const ComPtr<IMFSample> sample = ComPtr<IMFSample>::Attach(buffer.pSample);
    if (FAILED(hr) || !sample) return false;
    if (!h264EncodedRingBuffer->Push(sample.Get())) {
        LONGLONG time = 0;
        sample->GetSampleTime(&time);
        MetricsEvaluator::GetInstance()->AddEncoderDiscard(time);
    }
    return true;
}

bool H264EncoderRunner::DrainOneOutput() {
    return (outputStreamInfo.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) ? ProcessOutput_EncoderProvidedSamples()
                                                                           : ProcessOutput_SelfProvidedSamples();
}

bool H264EncoderRunner::ProcessOutputStreamChange() {
    constexpr const char* kFunction = "H264EncoderRunner::ProcessOutputStreamChange";
    NUV_LOG_DEBUG("Output stream changed; reapplying H.264 encoder output media type", kFunction);
    ComPtr<IMFMediaType> type;
    HRESULT hr = transform->GetOutputAvailableType(outputStreamId, 0, type.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to get output media types from H.264 encoder", kFunction, __LINE__);
        return false;
    }
    // The encoder gives no further output until a type has been set again, even if the offered one
    // is taken unchanged.
    hr = transform->SetOutputType(outputStreamId, type.Get(), 0);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to set output media types to H.264 encoder", kFunction, __LINE__);
        return false;
    }
    {
        // Held just for the pointer swap, so GetSpsPps on the owner's thread sees either the old
        // type or the new one and does not wait for encoder calls.
        std::lock_guard guard(typeMutex);
        outputMediaType = type;
    }
    MFT_OUTPUT_STREAM_INFO info{};
    hr = transform->GetOutputStreamInfo(outputStreamId, &info);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to get output stream info from H.264 encoder", kFunction, __LINE__);
        return false;
    }
    if (info.dwFlags != outputStreamInfo.dwFlags || info.cbSize != outputStreamInfo.cbSize) {
        NUV_LOG_WARNING(stringf("Encoder output steam info changed! New flags: 0x%X; new buffer size: %d", info.dwFlags,
                                static_cast<int>(info.cbSize)),
                        kFunction);
        // The samples made in Setup keep their size, so the way output is
        // drained (provided or own samples) must not change with the flags.
        const DWORD provides = outputStreamInfo.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
        outputStreamInfo = info;
        // Takes every new flag except the sample-providing one, which keeps its old value.
        // Example: old flags 0x7 and new flags 0x107 are stored as 0x7, since 0x100 is the
        // providing bit.
        outputStreamInfo.dwFlags = (outputStreamInfo.dwFlags & ~MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) | provides;
    }
    // Set last, once the new type is stored, so a thread woken by it finds that type. The failure
    // paths above return without signalling.
    configCompleteEvent.Set();
    return true;
}

void H264EncoderRunner::RunSync() {
    if (!streaming) {
        if (!SendStartMessages(false)) return;
        streaming = true;
    }
    while (!stopRequested) {
        if (paused) {
            WaitWhilePaused();
            continue;
        }
        // Output is tried only after a frame was accepted, and at most once per frame. If the
        // encoder needs two frames before its first picture, the first pass ends without a time
        // being recorded.
        if (ProcessInput() && DrainOneOutput()) {
            // Measured from the latest frame put in, and includes any wait for a free slot in the
            // output ring.
            const auto spent = std::chrono::steady_clock::now() - inputTaken;
            MetricsEvaluator::GetInstance()->AddEncodeTime(
                std::chrono::duration_cast<std::chrono::microseconds>(spent).count());
        }
    }
    if (SendEndMessages(false)) streaming = false;
}
