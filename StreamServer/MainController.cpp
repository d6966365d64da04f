#include "StreamServer/MainController.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamCommon/MfUtils.h"
#include "StreamServer/AudioStreamer.h"
#include "StreamServer/RtspServerRunner.h"
#include "StreamServer/VideoStreamer.h"

std::atomic<bool> MainController::stopRequested{false};
Event MainController::stopEvent{true, false};

namespace {
// The line is passed in because __LINE__ used here would name this helper instead of the place
// that failed.
void LogRunError(const char* message, int line) {
    PlogHelper::LogError(message, "MainController::Run", __FILE__, line);
}
}  // namespace

MainController::MainController() = default;
MainController::~MainController() = default;

void MainController::Setup(bool video, bool audio) {
    streamVideo = video;
    streamAudio = audio;
    stopRequested = false;
    stopEvent.Reset();
}

void MainController::Stop() {
    stopRequested = true;
    stopEvent.Set();
}

bool MainController::WaitForStop(uint32_t timeoutMs) {
    if (stopRequested) return true;
    stopEvent.Wait(timeoutMs);
    return stopRequested.load();
}

ErrorCode MainController::Run() {
    if (!MfUtils::StartMF()) {
        LogRunError("Failed to Start Media Foundation", __LINE__);
        return MediaFoundationError;
    }
    const ErrorCode setUp = SetUpPipelines();
    if (setUp != Success) {
        // The platform was started, so it is shut down on this path too.
        ReleasePipelines();
        MfUtils::ShutdownMF();
        return setUp;
    }
    const ErrorCode served = ServeSessions();
    FinalSequence();
    return served;
}

ErrorCode MainController::SetUpPipelines() {
    videoStreamer = std::make_unique<VideoStreamer>();
    videoInfo = VideoStreamInfo{};
    if (streamVideo) {
        if (errorCallback) videoStreamer->SetErrorCallback(errorCallback);
        const ErrorCode result = videoStreamer->Setup(&videoInfo);
        if (result != Success) {
            LogRunError("Failed to setup video streamer", __LINE__);
            return result;
        }
    }
    audioStreamer = std::make_unique<AudioStreamer>();
    audioInfo = AudioStreamInfo{};
    if (streamAudio) {
        if (errorCallback) audioStreamer->SetErrorCallback(errorCallback);
        const ErrorCode result = audioStreamer->Setup(&audioInfo);
        if (result != Success) {
            LogRunError("Failed to setup audio streamer", __LINE__);
            return result;
        }
    }
    rtspServerRunner = std::make_unique<RtspServerRunner>();
    if (errorCallback) rtspServerRunner->SetErrorCallback(errorCallback);
    const ErrorCode result = rtspServerRunner->Setup(audioInfo, videoInfo);
    if (result != Success) {
        LogRunError("Failed to setup RTSP server.", __LINE__);
        return result;
    }
    return Success;
}

ErrorCode MainController::ServeSessions() {
    while (!stopRequested) {
        if (rtspServerRunner->Start() == nullptr) {
            LogRunError("Failed to start RTSP server.", __LINE__);
            return RtspServerStartFailed;
        }
        const PlayWait played = WaitForPlay();
        if (played == PlayWait::StopRequested) return Success;
        if (played == PlayWait::SessionEnded) {
            // The client left before PLAY: serve the next one.
            EndSession();
            continue;
        }
        PlogHelper::LogDebug(stringf("Starting... (video: %i; audio: %i)", streamVideo ? 1 : 0, streamAudio ? 1 : 0),
                             "MainController::Run", __FILE__, __LINE__);
        ClientStart start = ClientStart::Started;
        const ErrorCode connected = ConnectStreamers(&start);
        if (connected != Success) {
            // The client cannot be served at all: end the run with the code
            // so the host sees it, rather than staying in Streaming.
            EndSession();
            return connected;
        }
        if (start == ClientStart::Started) RelayRequests();
        EndSession();
    }
    return Success;
}

MainController::PlayWait MainController::WaitForPlay() {
    for (;;) {
        if (rtspServerRunner->WaitForPlayEvent(kPollMs)) return PlayWait::Played;
        if (stopRequested) return PlayWait::StopRequested;
        // A session whose thread ended never plays; the event is reset then.
        if (rtspServerRunner->WaitForEnd(0) && !rtspServerRunner->WaitForPlayEvent(0)) return PlayWait::SessionEnded;
    }
}

ErrorCode MainController::ConnectStreamers(ClientStart* start) {
    if (streamVideo) {
        const ErrorCode result = videoStreamer->SetClient(rtspServerRunner->GetRtpVideoSocket(),
                                                          rtspServerRunner->GetVideoClientAddress(), videoInfo.ssrc);
        if (result != Success) {
            LogRunError("Failed to set video client", __LINE__);
            return result;
        }
        if (videoStreamer->Start() != Success) {
            LogRunError("Failed to start video streamer", __LINE__);
            *start = ClientStart::StreamerFailed;
            return Success;
        }
    }
    if (streamAudio) {
        const ErrorCode result = audioStreamer->SetClient(rtspServerRunner->GetRtpAudioSocket(),
                                                          rtspServerRunner->GetAudioClientAddress(), audioInfo.ssrc);
        if (result != Success) {
            LogRunError("Failed to set audio client", __LINE__);
            return result;
        }
        if (audioStreamer->Start() != Success) {
            LogRunError("Failed to start audio streamer", __LINE__);
            *start = ClientStart::StreamerFailed;
        }
    }
    return Success;
}

void MainController::RelayRequests() {
    while (!rtspServerRunner->WaitForEnd(kPollMs)) {
        if (rtspServerRunner->TakePlayRequest()) {
            videoStreamer->Play();
            audioStreamer->Play();
        } else if (rtspServerRunner->TakePauseRequest()) {
            videoStreamer->Pause();
            audioStreamer->Pause();
        }
        if (stopRequested) {
            // Both ask at once so their waits overlap instead of adding up.
            rtspServerRunner->Stop();
            StopStreamers();
        }
    }
}

void MainController::StopStreamers() {
    videoStreamer->Stop();
    audioStreamer->Stop();
}

void MainController::EndSession() {
    StopRtspServer();
    StopStreamers();
    videoStreamer->WaitForRunners();
    audioStreamer->WaitForRunners();
}

void MainController::StopRtspServer() {
    // The runner is never left running: its waits for a client and for
    // requests are bounded, so asking again until it ends terminates.
    while (!rtspServerRunner->WaitForEnd(0)) {
        rtspServerRunner->Stop();
        rtspServerRunner->WaitForEnd(kPollMs);
    }
}

void MainController::FinalSequence() {
    StopRtspServer();
    LogRunError("Finished MainController", __LINE__);
    MfUtils::ShutdownMF();
    ReleasePipelines();
}

// Also works after a partial setup: resetting a pointer that was never filled does nothing.
void MainController::ReleasePipelines() {
    rtspServerRunner.reset();
    audioStreamer.reset();
    videoStreamer.reset();
}
