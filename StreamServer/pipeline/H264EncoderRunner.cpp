/*
 * Prepares an H.264 encoder transform, runs it on the runner's thread and hands out its SPS/PPS.
 * Setup gathers the candidates and needs one that can be set up; the helpers activate it, read its
 * stream IDs, set attributes and media types, and make output samples. They share the transform,
 * its attributes and the stream IDs, so activation has to come first and the output stream info
 * before the samples. outputMediaType is guarded by typeMutex, and GetSpsPps answers only once
 * configComplete is set.
 */
#include "StreamServer/pipeline/H264EncoderRunner.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/rtp/H264Utils.h"

namespace {
unsigned Hex(HRESULT hr) { return static_cast<unsigned>(hr); }
}  // namespace

// The line is the caller's, passed in as __LINE__, so the log points at the step that failed and
// not at this helper.
void H264EncoderRunner::LogHrError(HRESULT hr, const char* text, const char* function, int line) {
    PlogHelper::LogError(stringf("(hr = 0x%X); %s", Hex(hr), text), function, __FILE__, line);
}

// The order of the rows is the order of preference: ChooseEncoder looks for the synchronous
// encoder first.
H264EncoderRunner::H264EncoderRunner()
    : H264EncoderRunner(SupportedEncoders{{Synchronous, kSyncEncoderClsid}, {Asynchronous, kAsyncEncoderClsid}}) {}

H264EncoderRunner::H264EncoderRunner(SupportedEncoders table) : supportedEncoders(std::move(table)) {}

std::unique_ptr<H264EncoderRunner> H264EncoderRunner::CreateWithTableForTesting(SupportedEncoders table) {
    return std::unique_ptr<H264EncoderRunner>(new H264EncoderRunner(std::move(table)));
}

H264EncoderRunner::~H264EncoderRunner() { ReleaseSetupObjects(); }

// Drops the transform after the objects obtained from it. Each pointer ends up null, so calling
// this again does no harm.
void H264EncoderRunner::ReleaseSetupObjects() {
    discardSample = nullptr;
    {
        // GetSpsPps reads the type under the same mutex, so it cannot be released in the middle of
        // a read.
        std::lock_guard guard(typeMutex);
        outputMediaType = nullptr;
    }
    encoderAttributes = nullptr;
    eventGenerator = nullptr;
    transform = nullptr;
}

// The table's order outranks the order in which encoders were found. With rows A (synchronous) and
// B (asynchronous) and B, A found, it returns 1, the position of A, and Synchronous. Without a
// match it returns -1 and *mode is NotSelected.
int H264EncoderRunner::ChooseEncoder(const SupportedEncoders& table, const std::vector<EncoderInfo>& found,
                                     EncoderMode* mode) {
    *mode = NotSelected;
    for (const auto& [rowMode, clsidText] : table) {
        for (size_t i = 0; i < found.size(); ++i) {
            if (found[i].clsidString == clsidText) {
                *mode = rowMode;
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

// Makes a sample with one memory buffer of the given size, replacing what *sample held. After a
// failure *sample may hold a sample without a buffer, so callers must go by the result.
bool H264EncoderRunner::CreateSampleBuffer(ComPtr<IMFSample>* sample, DWORD size) {
    constexpr const char* kFunction = "H264EncoderRunner::CreateSampleBuffer";
    HRESULT hr = MFCreateSample(sample->ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to create IMFSample", kFunction, __LINE__);
        return false;
    }
    ComPtr<IMFMediaBuffer> buffer;
    hr = MFCreateMemoryBuffer(size, buffer.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to create memory buffer", kFunction, __LINE__);
        return false;
    }
    // The sample takes its own reference on the buffer, so the local one can end with this
    // function.
    hr = (*sample)->AddBuffer(buffer.Get());
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to add sample to buffer", kFunction, __LINE__);
        return false;
    }
    return true;
}

ErrorCode H264EncoderRunner::Setup(IMFMediaType* cameraOutMediaType, RingBufferIMFSample* pCameraSampleRingBuffer,
                                   RingBufferIMFSample* pH264EncodedRingBuffer) {
    // Takes over the caller's reference before any check, so every return below releases it,
    // including the one for a repeated Setup.
    const ComPtr<IMFMediaType> cameraType = ComPtr<IMFMediaType>::Attach(cameraOutMediaType);
    if (setupDone) {
        NUV_LOG_DEBUG("Setup is already done", kSetup);
        return Success;
    }
    if (!cameraType) {
        NUV_LOG_DEBUG("cameraOutMediaType parameter is null", kSetup);
        return InvalidParameter;
    }
    if (pCameraSampleRingBuffer == nullptr) {
        NUV_LOG_DEBUG("pCameraSampleRingBuffer parameter is null", kSetup);
        return InvalidParameter;
    }
    cameraSampleRingBuffer = pCameraSampleRingBuffer;
    if (pH264EncodedRingBuffer == nullptr) {
        NUV_LOG_DEBUG("pH264EncodedRingBuffer parameter is null", kSetup);
        return InvalidParameter;
    }
    // PrepareOutputSamples creates its samples in this ring, so the pointer has to be in place
    // before that step runs.
    h264EncodedRingBuffer = pH264EncodedRingBuffer;
    const std::vector<Enumerated> candidates = GetH264Encoders();
    if (candidates.empty()) {
        NUV_LOG_DEBUG("Supported H.264 encoder not available; cannot proceed", kSetup);
        return H264EncoderNotAvailable;
    }
    // Two failures are told apart: no candidate at all gives H264EncoderNotAvailable, candidates
    // of which none could be set up gives H264EncoderSetupFailed.
    if (!SetUpFirstThatWorks(candidates, cameraType.Get())) return H264EncoderSetupFailed;
    cameraMediaType = cameraType;
    streaming = true;
    // A synchronous encoder counts as configured at once. For an asynchronous one the flag starts
    // false, and WaitForConfigComplete sets it when the event is signalled.
    configComplete = (encoderMode == Synchronous);
    // Comes last, so a Setup that failed earlier is not taken for done and can be called again.
    SetSetupDone();
    return Success;
}

bool H264EncoderRunner::ActivateEncoder(IMFActivate* activate) {
    HRESULT hr = activate->ActivateObject(IID_PPV_ARGS(transform.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to activate H.264 encoder MFT", kSetup, __LINE__);
        return false;
    }
    hr = transform->GetAttributes(encoderAttributes.ReleaseAndGetAddressOf());
    // A null attribute store fails too, even with a successful result, because
    // ConfigureAttributesAndSlices uses it unchecked.
    if (FAILED(hr) || !encoderAttributes) {
        LogHrError(hr, "Failed to get H.264 encoder attributes", kSetup, __LINE__);
        return false;
    }
    return true;
}
bool H264EncoderRunner::ReadStreamIds() {
    const HRESULT hr = transform->GetStreamIDs(1, &inputStreamId, 1, &outputStreamId);
    // E_NOTIMPL is a normal answer: by the MFT contract the streams are then numbered from 0, so 0
    // is right for both.
    if (hr == E_NOTIMPL) {
        inputStreamId = 0;
        outputStreamId = 0;
        return true;
    }
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to get stream IDs", kSetup, __LINE__);
        return false;
    }
    return true;
}
// Low latency is required and its failure ends the setup. Slice control is optional, but once the
// encoder reports support for it, failing to set it counts as an error.
bool H264EncoderRunner::ConfigureAttributesAndSlices() {
    HRESULT hr = encoderAttributes->SetUINT32(MF_LOW_LATENCY, 1);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to set MF_LOW_LATENCY", kSetup, __LINE__);
        return false;
    }
    ComPtr<ICodecAPI> codecApi;
    if (FAILED(transform.As(&codecApi)) || !codecApi ||
        codecApi->IsSupported(&CODECAPI_AVEncSliceControlMode) != S_OK) {
        return true;  // no slice control: the encoder's own slicing stays
    }
    VARIANT value;
    // The codec API reads the VARIANT by its tag: VT_UI4 makes ulVal the valid member. The same
    // variant is reused for the size, which has the same type.
    value.vt = VT_UI4;
    value.ulVal = eAVEncSliceControlMode_Bits;
    hr = codecApi->SetValue(&CODECAPI_AVEncSliceControlMode, &value);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to set Slice Control Mode.", kSetup, __LINE__);
        return false;
    }
    // The size is counted in the unit chosen by the mode above, here bits, which is why the mode
    // is set first.
    value.ulVal = kSliceSizeBits;
    hr = codecApi->SetValue(&CODECAPI_AVEncSliceControlSize, &value);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to Slice Size.", kSetup, __LINE__);
        return false;
    }
    return true;
}

bool H264EncoderRunner::SetOutputTypeAttributes(IMFMediaType* type) {
    // Both halves test the numerator, so the pair is never mixed: 0/1 becomes 30/1, while
    // 30000/1001 passes through unchanged.
    const UINT32 rateNumerator = streamChoices.rateNumerator != 0 ? streamChoices.rateNumerator : 30;
    const UINT32 rateDenominator = streamChoices.rateNumerator != 0 ? streamChoices.rateDenominator : 1;
    // With no size chosen, the frame size copied from the camera's type stays.
    if (streamChoices.width != 0) {
        const HRESULT hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, streamChoices.width, streamChoices.height);
        if (FAILED(hr)) {
            LogHrError(hr, "Failed to set the frame size on H.264 encoder output media type", kSetup, __LINE__);
            return false;
        }
        type->DeleteItem(MF_MT_DEFAULT_STRIDE);  // the camera's rows, not the picture's
    }
    struct Step {
        HRESULT hr;
        const char* failure;
    };
    // The calls run while the array is being filled, so all of them are made even if an early one
    // fails. The loop below then reports the first failure in this order.
    const Step steps[] = {
        {type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video),
         "Failed to set MF_MT_MAJOR_TYPE on H.264 encoder output media type"},
        {type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264),
         "Failed to set MF_MT_SUBTYPE on H.264 encoder output media type"},
        {type->SetUINT32(MF_MT_AVG_BITRATE, streamChoices.bitRate),
         "Failed to set average bit rate on H.264 encoder output media type"},
        {MFSetAttributeRatio(type, MF_MT_FRAME_RATE, rateNumerator, rateDenominator),
         "Failed to set frame rate on H.264 encoder MFT output media type"},
        {type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive),
         "Failed to set MF_MT_INTERLACE_MODE on H.264 encoder MFT"},
        {type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1),
         "Failed to set MF_MT_ALL_SAMPLES_INDEPENDENT on H.264 encoder MFT"},
        {type->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_Base),
         "Failed to set eAVEncH264VProfile_Base on H.264 encoder MFT"},
    };
    for (const Step& step : steps) {
        if (FAILED(step.hr)) {
            LogHrError(step.hr, step.failure, kSetup, __LINE__);
            return false;
        }
    }
    return true;
}

// Derives both encoder types from the camera's, sets output before input, and reads the output
// stream info that PrepareOutputSamples depends on.
bool H264EncoderRunner::ConfigureMediaTypes(IMFMediaType* cameraOutMediaType) {
    ComPtr<IMFMediaType> inputType;
    HRESULT hr = MFCreateMediaType(inputType.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to create input media type", kSetup, __LINE__);
        return false;
    }
    // Works on a copy, so the camera's own type object is not changed by the encoder's setup.
    cameraOutMediaType->CopyAllItems(inputType.Get());
    ComPtr<IMFMediaType> outputType;
    hr = MFCreateMediaType(outputType.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to create output media type", kSetup, __LINE__);
        return false;
    }
    // The output type starts as a copy of the input, so what SetOutputTypeAttributes leaves alone,
    // such as the camera's frame size when none is chosen, carries over.
    inputType->CopyAllItems(outputType.Get());
    if (!SetOutputTypeAttributes(outputType.Get())) return false;
    // Output before input: Media Foundation's H.264 encoder wants its output type set before it
    // accepts an input type.
    hr = transform->SetOutputType(outputStreamId, outputType.Get(), 0);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to set output media type on H.264 encoder MFT", kSetup, __LINE__);
        return false;
    }
    {
        // Only the assignment is locked; the calls into the transform stay outside the mutex that
        // GetSpsPps waits for.
        std::lock_guard guard(typeMutex);
        outputMediaType = outputType;
    }
    hr = transform->SetInputType(inputStreamId, inputType.Get(), 0);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to set input media type on H.264 encoder MFT", kSetup, __LINE__);
        return false;
    }
    // Read after both types are set, as the output buffer size can depend on them.
    hr = transform->GetOutputStreamInfo(outputStreamId, &outputStreamInfo);
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to set get output stream info from H.264 encoder MFT", kSetup, __LINE__);
        return false;
    }
    return true;
}

bool H264EncoderRunner::PrepareOutputSamples() {
    // An encoder with this flag allocates its own output samples, so neither the ring's samples
    // nor discardSample is made and discardSample is not set here.
    if (outputStreamInfo.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) return true;
    NUV_LOG_DEBUG(stringf("Creating output samples buffer; size: %d", static_cast<int>(outputStreamInfo.cbSize)),
                  kSetup);
    if (!h264EncodedRingBuffer->CreateSamples(outputStreamInfo.cbSize)) {
        NUV_LOG_ERROR("Failed to create output sample buffer in ring-buffer", kSetup);
        return false;
    }
    // One more sample of the same size outside the ring, so that it takes up none of the ring's
    // places.
    if (!CreateSampleBuffer(&discardSample, outputStreamInfo.cbSize)) {
        NUV_LOG_ERROR("Failed to create discard output sample buffer", kSetup);
        return false;
    }
    return true;
}

bool H264EncoderRunner::SendMessage(MFT_MESSAGE_TYPE message, const char* failureText) {
    const HRESULT hr = transform->ProcessMessage(message, 0);
    if (FAILED(hr)) {
        LogHrError(hr, failureText, "H264EncoderRunner::SendMessage", __LINE__);
        return false;
    }
    return true;
}

// Sends BEGIN_STREAMING, then START_OF_STREAM, with an optional flush ahead of them. The first
// failure stops the sequence, so later messages are not sent after it.
bool H264EncoderRunner::SendStartMessages(bool flushFirst) {
    if (flushFirst && !SendMessage(MFT_MESSAGE_COMMAND_FLUSH, "Failed to process FLUSH command on H.264 encoder MFT")) {
        return false;
    }
    return SendMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, "Failed to process BEGIN_STREAMING command on H.264 MFT") &&
           SendMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, "Failed to process START_OF_STREAM command on H.264 MFT");
}

// Mirrors the start: END_OF_STREAM, END_STREAMING, then the optional flush. The flush comes last
// because it discards what the encoder still holds.
bool H264EncoderRunner::SendEndMessages(bool flushAfter) {
    if (!SendMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, "Failed to process END_OF_STREAM command on H.264 MFT") ||
        !SendMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, "Failed to process END_STREAMING command on H.264 MFT")) {
        return false;
    }
    // Without flushAfter this is true at once and no message is sent.
    return !flushAfter || SendMessage(MFT_MESSAGE_COMMAND_FLUSH, "Failed to process FLUSH command on H.264 MFT");
}
// The mode settled during setup picks the loop; with NotSelected neither loop runs and the thread
// ends at once.
void H264EncoderRunner::Run() {
    NUV_LOG_DEBUG("Thread started: H.264 encoder", "H264EncoderRunner::Run");
    if (encoderMode == Synchronous) {
        RunSync();
    } else if (encoderMode == Asynchronous) {
        RunAsync();
    }
    // Cleared after the loop has returned, so an old stop request does not end the next run at its
    // start.
    stopRequested = false;
    NUV_LOG_DEBUG("Thread ended: H.264 encoder", "H264EncoderRunner::Run");
}

// False has two meanings, told apart by *timedOut: true says the configuration may still come and
// the wait can be repeated, false says the wait itself failed.
bool H264EncoderRunner::WaitForConfigComplete(uint32_t timeoutMs, bool* timedOut) {
    *timedOut = false;
    // Once complete, later calls return without touching the event; a synchronous encoder gets
    // here right after Setup.
    if (configComplete) return true;
    const WaitResult result = configCompleteEvent.Wait(timeoutMs);
    if (result == WaitResult::Signalled) {
        configComplete = true;
        return true;
    }
    if (result == WaitResult::TimedOut) {
        *timedOut = true;
        return false;
    }
    NUV_LOG_ERROR(stringf("Failed to wait for configuration; hr = 0x%X", Hex(E_FAIL)),
                  "H264EncoderRunner::WaitForConfigComplete");
    return false;
}

bool H264EncoderRunner::GetSpsPps(SpsPps* stSpsPps) {
    constexpr const char* kFunction = "H264EncoderRunner::GetSpsPps";
    if (!configComplete) {
        NUV_LOG_DEBUG("H264EncoderRunner configuration is not complete", kFunction);
        return false;
    }
    if (stSpsPps == nullptr) {
        NUV_LOG_DEBUG("stSpsPps parameter is null", kFunction);
        return false;
    }
    // Held over both reads, so the size and the blob come from the same type even if another
    // thread wants to replace or release it.
    std::lock_guard guard(typeMutex);
    UINT32 size = 0;
    HRESULT hr = outputMediaType->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size);
    // Expected while the encoder has not yet produced its sequence header, so it is logged as
    // debug and the caller may ask again later.
    if (hr == MF_E_ATTRIBUTENOTFOUND) {
        NUV_LOG_DEBUG(
            "SPS/PPS blob (MF_MT_MPEG_SEQUENCE_HEADER) was not found; it should be requested after "
            "first sample is processed",
            kFunction);
        return false;
    }
    if (FAILED(hr)) {
        LogHrError(hr, "Failed to get blob size", kFunction, __LINE__);
        return false;
    }
    std::vector<UINT8> blob(size);
    // size goes in as the buffer's capacity and comes back as the bytes written, which is the
    // length handed to the parser.
    hr = outputMediaType->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, blob.data(), size, &size);
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("Failed to get blob; hr = 0x%X", Hex(hr)), kFunction);
        return false;
    }
    H264Utils::GetSpsPpsFromBlob(blob.data(), size, stSpsPps);
    return true;
}
