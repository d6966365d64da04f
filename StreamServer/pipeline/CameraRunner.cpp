#include "StreamServer/pipeline/CameraRunner.h"

#include <string>
#include <vector>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamCommon/MfUtils.h"
#include "StreamServer/pipeline/CameraLookup.h"

CameraRunner::~CameraRunner() {
    // A completion still in flight must not reach this runner's event.
    if (callback) callback->Detach();
    sourceReader = nullptr;
    if (mediaSource) mediaSource->Shutdown();
    mediaSource = nullptr;
    callback = nullptr;
    currentMediaType = nullptr;
}

ErrorCode CameraRunner::FailSetup(const std::string& message, int line) {
    PlogHelper::LogError(message, "CameraRunner::Setup", __FILE__, line);
    if (callback) callback->Detach();
    sourceReader = nullptr;
    if (mediaSource) mediaSource->Shutdown();
    mediaSource = nullptr;
    return CameraError;
}

ComPtr<IMFActivate> CameraRunner::FindDevice(const MediaChoices& choices) {
    std::string error;
    ComPtr<IMFActivate> device = CameraLookup::Find(choices, &error);
    if (!device) NUV_LOG_ERROR(stringf("Failed to get camera device: %s", error.c_str()), "CameraRunner::Setup");
    return device;
}

HRESULT CameraRunner::ChooseFormat(const MediaChoices& choices, std::string* error) {
    std::vector<ComPtr<IMFMediaType>> natives;
    std::vector<OfferedVideoFormat> offered;
    for (DWORD i = 0;; ++i) {
        ComPtr<IMFMediaType> type;
        if (FAILED(sourceReader->GetNativeMediaType(0, i, type.GetAddressOf()))) break;
        offered.push_back(CameraLookup::FormatOf(type.Get()));
        natives.push_back(type);
        if (!choices.AsksFormat()) break;  // the first native format, as without a choice
    }
    if (natives.empty()) {
        *error = "Failed to get native media type from camera (video source reader)";
        return MF_E_NO_MORE_TYPES;
    }
    const auto pick = CameraFormatChoice::Choose(offered, choices.width, choices.height, choices.fps, error);
    if (!pick) return MF_E_INVALIDMEDIATYPE;
    formatPick = *pick;
    if (!pick->note.empty()) NUV_LOG_INFO(stringf("Camera format: %s", pick->note.c_str()), "CameraRunner::Setup");
    currentMediaType = natives[pick->index];
    const HRESULT hr = sourceReader->SetCurrentMediaType(0, nullptr, currentMediaType.Get());
    if (FAILED(hr)) *error = "Failed to set current media type on camera (video source reader)";
    if (SUCCEEDED(hr) && pick->dropsFrames) callback->SetFrameRate(choices.fps);
    return hr;
}

ErrorCode CameraRunner::Setup(RingBufferIMFSample* cameraSampleRingBuffer, const MediaChoices& choices) {
    if (setupDone) {
        NUV_LOG_DEBUG("Setup is already done", "CameraRunner::Setup");
        return Success;
    }
    const ComPtr<IMFActivate> device = FindDevice(choices);
    if (!device) return CameraError;
    MfUtils::LogFriendlyName(device.Get(), "camera", "CameraRunner::Setup");
    HRESULT hr = device->ActivateObject(IID_PPV_ARGS(mediaSource.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to activate camera device", static_cast<unsigned>(hr)),
                      "CameraRunner::Setup");
        return CameraError;
    }
    sourceReader = CreateVideoSourceReader(mediaSource.Get(), cameraSampleRingBuffer);
    if (!sourceReader) return FailSetup("Failed to create video source reader", __LINE__);
    std::string error;
    hr = ChooseFormat(choices, &error);
    if (FAILED(hr)) return FailSetup(stringf("%s; hr = 0x%X", error.c_str(), static_cast<unsigned>(hr)), __LINE__);
    SetSetupDone();
    return Success;
}

ComPtr<IMFSourceReader> CameraRunner::CreateVideoSourceReader(IMFMediaSource* source, RingBufferIMFSample* ring) {
    constexpr const char* kFunction = "CameraRunner::CreateVideoSourceReader";
    ComPtr<IMFAttributes> attributes;
    if (FAILED(MFCreateAttributes(attributes.ReleaseAndGetAddressOf(), 1))) {
        NUV_LOG_ERROR("Failed to create attributes for video source reader", kFunction);
        return nullptr;
    }
    // The event is a member (created with the runner), so only the callback is made here.
    callback = MakeComObject<CameraCallback>(&sampleEvent, ring);
    if (FAILED(attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1))) {
        NUV_LOG_ERROR("Failed to set attribute for video source reader - video processing", kFunction);
        return nullptr;
    }
    if (FAILED(attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback.Get()))) {
        NUV_LOG_ERROR("Failed to set attribute for video source reader - asynchronous callback", kFunction);
        return nullptr;
    }
    ComPtr<IMFSourceReader> reader;
    if (FAILED(MFCreateSourceReaderFromMediaSource(source, attributes.Get(), reader.ReleaseAndGetAddressOf()))) {
        NUV_LOG_ERROR("Failed to create video source reader", kFunction);
        return nullptr;
    }
    return reader;
}

IMFMediaType* CameraRunner::GetOutputMediaType() {
    if (!setupDone || !currentMediaType) return nullptr;
    currentMediaType->AddRef();
    return currentMediaType.Get();
}

HRESULT CameraRunner::RequestFrame() {
    const HRESULT hr =
        sourceReader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("Failed to read sample from video source reader; hr = 0x%X", static_cast<unsigned>(hr)),
                      "CameraRunner::Run");
    }
    return hr;
}

bool CameraRunner::CaptureStep() {
    if (FAILED(callback->SetRequesting(true))) {
        ReportError(CameraError);
        return false;
    }
    bool endOfStream = false;
    // Frames flow without waking this thread: the callback asks for each
    // next one. A wake-up here is a failure, the end of the stream, or a
    // completion that came while requests were off.
    const HRESULT hr = callback->Wait(kReadWaitMs, &endOfStream);
    if (hr == E_PENDING) return true;
    if (hr != S_OK) {
        NUV_LOG_ERROR(stringf("Unhandled camera callback status: 0x%X", static_cast<unsigned>(hr)),
                      "CameraRunner::Run");
        ReportError(CameraError);
        return false;
    }
    if (endOfStream) {
        NUV_LOG_DEBUG("Camera end-of-stream received", "CameraRunner::Run");
        ReportError(CameraError);
        return false;
    }
    return true;
}

void CameraRunner::Run() {
    NUV_LOG_DEBUG("Thread started: Camera", "CameraRunner::Run");
    callback->Attach();
    // Declining once paused or stopped wakes this thread within a frame.
    callback->SetRequester([this] { return paused || stopRequested ? S_FALSE : RequestFrame(); });
    while (!stopRequested) {
        if (paused) {
            // No new request while paused; the one outstanding is cancelled
            // and the camera stopped, so the resumed stream starts with a
            // frame captured after the resume, not with what the camera
            // queued meanwhile.
            callback->SetRequesting(false);
            sourceReader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
            WaitWhilePaused();
            continue;
        }
        if (!CaptureStep()) break;
    }
    callback->SetRequesting(false);
    // The request still outstanding is cancelled and the camera stopped until
    // the next run; a completion that races the flush is dropped by the
    // detached callback.
    sourceReader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    callback->Detach();
    sampleEvent.Reset();
    stopRequested = false;
    NUV_LOG_DEBUG("Thread ended: Camera", "CameraRunner::Run");
}
