#include "StreamServer/pipeline/AacEncoderRunner.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamCommon/MfUtils.h"
#include "StreamServer/pipeline/EventsProcessor.h"
#include "StreamServer/rtcp/RtcpWallClock.h"

namespace {

constexpr const char* kThreadName = "AAC encoder";
constexpr const char* kSetup = "AacEncoderRunner::Setup";
constexpr const char* kRun = "AacEncoderRunner::Run";
// Short, so a stop is seen soon after the producer has gone quiet.
constexpr uint32_t kRingWaitMs = 100;

// Logs "(hr = 0x%X); <what>" at error severity when hr failed.
bool Failed(HRESULT hr, const char* what, const char* function, int line) {
    if (SUCCEEDED(hr)) return false;
    PlogHelper::LogError(stringf("(hr = 0x%X); %s", hr, what), function, __FILE__, line);
    return true;
}

// Releases every activation object of an enumeration and frees the array.
struct ActivateList {
    IMFActivate** items = nullptr;
    UINT32 count = 0;
    ~ActivateList() {
        for (UINT32 i = 0; i < count; ++i)
            if (items[i]) items[i]->Release();
        CoTaskMemFree(items);
    }
};

}  // namespace

AacEncoderRunner::~AacEncoderRunner() { transform = nullptr; }

ErrorCode AacEncoderRunner::Setup(IMFMediaType* microphoneOutMediaType,
                                  RingBufferIMFSample* pMicrophoneSampleRingBuffer,
                                  RingBufferIMFSample* pAacEncodedRingBuffer) {
    const ComPtr<IMFMediaType> inputType(microphoneOutMediaType);  // held for the call
    if (setupDone) {
        NUV_LOG_DEBUG("Setup is already done", kSetup);
        return Success;
    }
    if (!inputType) {
        NUV_LOG_DEBUG("microphoneOutMediaType parameter is null", kSetup);
        return InvalidParameter;
    }
    if (!pMicrophoneSampleRingBuffer) {
        NUV_LOG_DEBUG("pMicrophoneSampleRingBuffer parameter is null", kSetup);
        return InvalidParameter;
    }
    if (!pAacEncodedRingBuffer) {
        NUV_LOG_DEBUG("pAacEncodedRingBuffer parameter is null", kSetup);
        return InvalidParameter;
    }
    microphoneSampleRingBuffer = pMicrophoneSampleRingBuffer;
    aacEncodedRingBuffer = pAacEncodedRingBuffer;

    ComPtr<IMFMediaType> outputType;
    ErrorCode result = BuildOutputType(inputType.Get(), &outputType);
    if (result == Success) result = ActivateEncoder();
    if (result == Success) result = ConfigureEncoder(inputType.Get(), outputType.Get());
    if (result != Success) return result;
    streaming = true;
    SetSetupDone();
    return Success;
}

ErrorCode AacEncoderRunner::BuildOutputType(IMFMediaType* inputType, ComPtr<IMFMediaType>* outputType) {
    UINT32 channels = 0;
    if (Failed(inputType->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels), "Failed to get number of channels", kSetup,
               __LINE__))
        return AacEncoderSetupFailed;
    ComPtr<IMFMediaType> type;
    if (Failed(MFCreateMediaType(type.GetAddressOf()), "Failed to create output media type (for copy)", kSetup,
               __LINE__) ||
        Failed(inputType->CopyAllItems(type.Get()), "Failed to copy output media type", kSetup, __LINE__) ||
        Failed(type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC), "Failed to set AAC subtype", kSetup, __LINE__) ||
        Failed(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16), "Failed to set bits per sample", kSetup, __LINE__) ||
        Failed(type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, AverageBytesPerSecond(channels)),
               "Failed to set average bytes per second", kSetup, __LINE__) ||
        Failed(type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0), "Failed to set AAC payload type", kSetup, __LINE__))
        return AacEncoderSetupFailed;
    *outputType = std::move(type);
    return Success;
}

ErrorCode AacEncoderRunner::ActivateEncoder() {
    const MFT_REGISTER_TYPE_INFO input{MFMediaType_Audio, MFAudioFormat_PCM};
    const MFT_REGISTER_TYPE_INFO output{MFMediaType_Audio, MFAudioFormat_AAC};
    ActivateList list;
    const HRESULT hr = MFTEnumEx(MFT_CATEGORY_AUDIO_ENCODER, 0, &input, &output, &list.items, &list.count);
    if (Failed(hr, "Failed to enumerate audio encoders", kSetup, __LINE__)) return AacEncoderNotAvailable;
    if (list.count == 0 || list.items == nullptr) {
        NUV_LOG_ERROR("AAC encoder not found", kSetup);
        return AacEncoderNotAvailable;
    }
    EncoderInfo info;
    if (MfUtils::GetEncoderInfo(list.items[0], &info))
        NUV_LOG_DEBUG(stringf("Using AAC encoder: %s", info.friendlyName.c_str()), kSetup);
    else
        NUV_LOG_ERROR("Failed to get encoder info", kSetup);
    if (Failed(list.items[0]->ActivateObject(IID_PPV_ARGS(transform.ReleaseAndGetAddressOf())),
               "Failed to activate AAC encoder MFT", kSetup, __LINE__))
        return AacEncoderSetupFailed;
    return Success;
}

ErrorCode AacEncoderRunner::ConfigureEncoder(IMFMediaType* inputType, IMFMediaType* outputType) {
    // E_NOTIMPL is the usual answer of a transform with one fixed input and output.
    if (FAILED(transform->GetStreamIDs(1, &inputStreamId, 1, &outputStreamId))) {
        inputStreamId = 0;
        outputStreamId = 0;
    }
    if (Failed(transform->SetInputType(inputStreamId, inputType, 0), "Failed to set input type to AAC encoder", kSetup,
               __LINE__) ||
        Failed(transform->SetOutputType(outputStreamId, outputType, 0), "Failed to set output type to AAC encoder",
               kSetup, __LINE__) ||
        Failed(transform->GetOutputStreamInfo(outputStreamId, &outputStreamInfo),
               "Failed to set get output stream info from AAC encoder MFT", kSetup, __LINE__))
        return AacEncoderSetupFailed;
    if (!ProvidesSamples()) {
        NUV_LOG_DEBUG(stringf("Creating output samples buffer; size: %d", outputStreamInfo.cbSize), kSetup);
        if (!aacEncodedRingBuffer->CreateSamples(outputStreamInfo.cbSize)) {
            NUV_LOG_ERROR("Failed to create output sample buffer in ring-buffer", kSetup);
            return AacEncoderSetupFailed;
        }
    }
    if (Failed(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0),
               "Failed to process BEGIN_STREAMING command on AAC MFT", kSetup, __LINE__))
        return AacEncoderSetupFailed;
    return Success;
}

void AacEncoderRunner::Run() {
    NUV_LOG_DEBUG(stringf("Thread started: %s", kThreadName), kRun);
    errorReported = false;
    if (!streaming && !RestartStreaming()) return;
    while (!stopRequested) {
        if (paused) {
            // What the encoder holds was captured before the pause: the
            // resumed stream starts from an emptied encoder, as a new run does.
            Failed(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0),
                   "Failed to process FLUSH command on AAC encoder MFT", kRun, __LINE__);
            WaitWhilePaused();
            continue;
        }
        bool timedOut = false;
        IMFSample* input = microphoneSampleRingBuffer->AcquireReadBuffer(kRingWaitMs, &timedOut);
        if (input == nullptr) {
            if (timedOut) continue;
            NUV_LOG_ERROR("Failed to acquire read buffer from ring-buffer", kRun);
            ReportOnce(MediaFoundationError);
            break;
        }
        if (CapturedBeforeResume(input)) {
            microphoneSampleRingBuffer->ReleaseReadBuffer();
            continue;
        }
        const HRESULT hr = transform->ProcessInput(inputStreamId, input, 0);
        microphoneSampleRingBuffer->ReleaseReadBuffer();
        if (Failed(hr, "Failed to process input", kRun, __LINE__)) {
            // Without input the stream is dead: the host must learn of it.
            ReportOnce(MediaFoundationError);
            break;
        }
        DrainOutput();
    }
    EndStreaming();
}

void AacEncoderRunner::OnResume() { resumedAt = RtcpWallClock::CaptureNow(); }

bool AacEncoderRunner::CapturedBeforeResume(IMFSample* input) const {
    if (resumedAt == 0) return false;  // not resumed yet
    LONGLONG time = 0;
    if (FAILED(input->GetSampleTime(&time))) return false;  // unstamped: nothing to tell
    LONGLONG duration = 0;
    if (FAILED(input->GetSampleDuration(&duration))) duration = 0;
    return time + duration <= resumedAt;
}

// A run after a stopped run starts with an emptied encoder.
bool AacEncoderRunner::RestartStreaming() {
    if (Failed(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0),
               "Failed to process FLUSH command on AAC encoder MFT", kRun, __LINE__) ||
        Failed(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0),
               "Failed to process BEGIN_STREAMING command on AAC MFT", kRun, __LINE__))
        return false;
    streaming = true;
    return true;
}

void AacEncoderRunner::DrainOutput() {
    while (!stopRequested) {
        IMFSample* slot = nullptr;
        if (!AcquireOutputSlot(&slot)) return;
        MFT_OUTPUT_DATA_BUFFER output{outputStreamId, slot, 0, nullptr};
        DWORD status = 0;
        const HRESULT hr = transform->ProcessOutput(0, 1, &output, &status);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return;  // the slot stays unpublished for the next frame
        if (FAILED(hr)) {
            NUV_LOG_ERROR(stringf("Failed to process output; hr = 0x%X", hr), kRun);
            ReportOnce(MediaFoundationError);
            return;
        }
        if (status != 0) NUV_LOG_WARNING(stringf("Ignoring status: 0x%X", status), kRun);
        if (output.dwStatus != 0) NUV_LOG_WARNING(stringf("Ignoring buffer status: 0x%X", output.dwStatus), kRun);
        PublishOutput(output);
    }
}

// Owned-sample ring: the next free pre-allocated sample. An encoder that
// provides its samples gets none, but still waits for room in the ring so no
// encoded frame is dropped.
bool AacEncoderRunner::AcquireOutputSlot(IMFSample** slot) {
    while (!stopRequested) {
        bool timedOut = false;
        IMFSample* sample = aacEncodedRingBuffer->AcquireWriteBuffer(kRingWaitMs, &timedOut);
        if (timedOut) continue;
        if (ProvidesSamples() ? aacEncodedRingBuffer->IsFull() : sample == nullptr) {
            NUV_LOG_ERROR("Failed to acquire write buffer from ring-buffer", kRun);
            ReportOnce(MediaFoundationError);
            return false;
        }
        *slot = ProvidesSamples() ? nullptr : sample;
        return true;
    }
    return false;
}

void AacEncoderRunner::PublishOutput(MFT_OUTPUT_DATA_BUFFER& output) {
    if (ProvidesSamples()) {
        // The ring takes its own reference; ours is the encoder's gift.
        const ComPtr<IMFSample> provided = ComPtr<IMFSample>::Attach(output.pSample);
        if (provided) aacEncodedRingBuffer->Push(provided.Get());
    } else {
        aacEncodedRingBuffer->ReleaseWriteBuffer();
    }
    if (output.pEvents != nullptr) {
        NUV_LOG_WARNING("Unhandled event from ProcessOutput", kRun);
        EventsProcessor::ProcessEvents(output.pEvents);  // releases them
    }
}

void AacEncoderRunner::EndStreaming() {
    if (Failed(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0),
               "Failed to process END_STREAMING command on AAC MFT", kRun, __LINE__))
        return;
    streaming = false;
    stopRequested = false;
    NUV_LOG_DEBUG(stringf("Thread ended: %s", kThreadName), kRun);
}

void AacEncoderRunner::ReportOnce(ErrorCode code) {
    if (errorReported) return;
    errorReported = true;
    ReportError(code);
}
