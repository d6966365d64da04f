/*
 * Runs the server's life on the worker thread: choose the devices, start Media Foundation, build
 * the pipelines, serve sessions, tear down. Run calls the steps in that order, and the stream
 * infos handed to the streamers' Setup are what the RTSP server and the session loop are then
 * given. Stopping rests on one static flag, which Stop and the RTSP error callback set and
 * SessionLoop reads.
 */
#include "StreamServer/control/MainController.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamCommon/MfUtils.h"
#include "StreamServer/pipeline/AudioStreamer.h"
#include "Platform/Threading/Thread.h"
#include "StreamServer/rtsp/RtspServerRunner.h"
#include "StreamServer/control/CaptureSourceScope.h"
#include "StreamServer/control/SessionLoop.h"
#include "StreamServer/control/StreamServerState.h"
#include "StreamServer/pipeline/VideoStreamer.h"

std::atomic<bool> MainController::stopRequested{false};

namespace {
// The caller passes its own line number, so the log points to the place of the failure and not to
// this helper.
void LogRunError(const char* message, int line) {
    PlogHelper::LogError(message, "MainController::Run", __FILE__, line);
}
}  // namespace

MainController::MainController() = default;
MainController::~MainController() = default;

void MainController::Setup(bool video, bool audio, const ServerSettings& settings) {
    streamVideo = video;
    streamAudio = audio;
    serverSettings = settings;
    stopRequested = false;
    sessionEvents.Clear();
}

void MainController::Stop() {
    // The flag is set before the event is pushed, so a loop woken by the event already sees it.
    // The flag also outlasts the queue, which the loop clears after each session.
    stopRequested = true;
    sessionEvents.Push(SessionEvent::StopRequested);
}

ErrorCode MainController::Run() {
    Thread::NameCurrent(kThreadName);
    // Declared first, so the device choice holds through setup and serving and is dropped on every
    // return, after the pipelines are released.
    const CaptureSourceScope devices(serverSettings.captureSource, streamVideo, streamAudio);
    if (!MfUtils::StartMF()) {
        LogRunError("Failed to Start Media Foundation", __LINE__);
        return MediaFoundationError;
    }
    const ErrorCode setUp = SetUpPipelines();
    // Setup can fail halfway; resetting the pointers that were not yet filled does nothing.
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
    // Both streamers are created even when their medium is off, because SessionLoop takes
    // references to both; only Setup is skipped.
    videoStreamer = std::make_unique<VideoStreamer>();
    // Starts from fresh values, so a run without video does not carry over the stream info of an
    // earlier one.
    videoInfo = VideoStreamInfo{};
    if (streamVideo) {
        if (errorCallback) videoStreamer->SetErrorCallback(errorCallback);
        const ErrorCode result = videoStreamer->Setup(&videoInfo, serverSettings.media);
        if (result != Success) {
            LogRunError("Failed to setup video streamer", __LINE__);
            return result;
        }
    }
    audioStreamer = std::make_unique<AudioStreamer>();
    audioInfo = AudioStreamInfo{};
    if (streamAudio) {
        if (errorCallback) audioStreamer->SetErrorCallback(errorCallback);
        const ErrorCode result = audioStreamer->Setup(&audioInfo, serverSettings.media.microphone);
        if (result != Success) {
            LogRunError("Failed to setup audio streamer", __LINE__);
            return result;
        }
    }
    rtspServerRunner = std::make_unique<RtspServerRunner>(*StreamServerState::GetInstance());
    rtspServerRunner->SetThreadName("nuv-rtsp");
    // A failure the RTSP thread reports closes the server, so no session is
    // started after it: it would only fail and be reported again. Static
    // state only: a runner's last report may outlive the runner.
    rtspServerRunner->SetErrorCallback([callback = errorCallback](ErrorCode error) {
        // No event is pushed here: the session loop sees the flag on its next turn, at the latest
        // when its wait of kEndCheckMs (1000 ms) runs out.
        stopRequested = true;
        if (callback) callback(error);
    });
    // Comes last because it needs the stream infos from the streamers' Setup calls above.
    const ErrorCode result =
        rtspServerRunner->Setup(audioInfo, videoInfo, serverSettings, {.audio = streamAudio, .video = streamVideo});
    if (result != Success) {
        LogRunError("Failed to setup RTSP server.", __LINE__);
        return result;
    }
    return Success;
}

ErrorCode MainController::ServeSessions() {
    const SessionLoop::Media media{streamVideo, streamAudio, videoInfo.ssrc, audioInfo.ssrc};
    // The loop holds references to these members, so it has to be gone before ReleasePipelines; as
    // a local it ends with this function.
    SessionLoop loop(*rtspServerRunner, *videoStreamer, *audioStreamer, media, sessionEvents, stopRequested);
    return loop.Serve();
}

void MainController::FinalSequence() {
    // The session loop has stopped and joined the RTSP thread on every way out.
    LogRunError("Finished MainController", __LINE__);
    MfUtils::ShutdownMF();
    ReleasePipelines();
}

void MainController::ReleasePipelines() {
    rtspServerRunner.reset();
    audioStreamer.reset();
    videoStreamer.reset();
}
