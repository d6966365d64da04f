#include "StreamServer/control/SessionLoop.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {
// The session loop runs on the controller's worker and logs under its name.
constexpr const char* kRun = "MainController::Run";
}  // namespace

SessionLoop::SessionLoop(SessionServer& server, SessionStreamer& video, SessionStreamer& audio, const Media& media,
                         SessionEventQueue& events, const std::atomic<bool>& stopRequested)
    : server(server), video(video), audio(audio), media(media), events(events), stopRequested(stopRequested) {
    server.SetSessionEvents(&events);
}

ErrorCode SessionLoop::Serve() {
    while (!stopRequested) {
        if (!server.StartSession()) {
            NUV_LOG_ERROR("Failed to start RTSP server.", kRun);
            return RtspServerStartFailed;
        }
        ErrorCode failure = Success;
        const Outcome outcome = RelayEvents(&failure);
        EndSession();
        if (failure != Success) return failure;
        if (outcome == Outcome::Stopped) break;
    }
    return Success;
}

SessionLoop::Outcome SessionLoop::RelayEvents(ErrorCode* failure) {
    for (;;) {
        if (stopRequested) return Outcome::Stopped;
        const std::optional<SessionEvent> event = events.Wait(kEndCheckMs);
        if (!event) {
            if (server.WaitForEnd(0)) return Outcome::Ended;
            continue;
        }
        switch (*event) {
            case SessionEvent::Play:
                if (!streamersStarted && !StartStreamers(failure)) return Outcome::StreamerFailed;
                if (videoInSession) video.Play();
                if (audioInSession) audio.Play();
                break;
            case SessionEvent::Pause:
                // Before the first PLAY there is nothing to pause.
                if (videoInSession) video.Pause();
                if (audioInSession) audio.Pause();
                break;
            case SessionEvent::SessionEnded: return Outcome::Ended;
            case SessionEvent::StopRequested: return Outcome::Stopped;
            default: break;  // the RTSP thread has already moved the status
        }
    }
}

bool SessionLoop::StartStreamers(ErrorCode* failure) {
    // A track the client did not set up is not streamed: its pipeline stays idle.
    const SessionServer::Tracks tracks = server.GetSetUpTracks();
    videoInSession = media.streamVideo && tracks.video;
    audioInSession = media.streamAudio && tracks.audio;
    NUV_LOG_DEBUG(stringf("Starting... (video: %i; audio: %i)", videoInSession ? 1 : 0, audioInSession ? 1 : 0), kRun);
    // Marked first: a streamer that started some of its runners before
    // failing is stopped and waited for like one that started them all.
    streamersStarted = true;
    bool started = true;
    if (videoInSession) *failure = ConnectAndStart(video, true, &started);
    if (*failure == Success && started && audioInSession) *failure = ConnectAndStart(audio, false, &started);
    return *failure == Success && started;
}

ErrorCode SessionLoop::ConnectAndStart(SessionStreamer& streamer, bool isVideo, bool* started) {
    const ErrorCode result = isVideo ? streamer.SetClient(server.GetVideoTarget(), media.videoSsrc)
                                     : streamer.SetClient(server.GetAudioTarget(), media.audioSsrc);
    if (result != Success) {
        NUV_LOG_ERROR(isVideo ? "Failed to set video client" : "Failed to set audio client", kRun);
        return result;
    }
    // A session that ended paused left the runners paused; started so, the
    // encoder would never finish the configuration that Start waits for.
    streamer.Play();
    if (streamer.Start() != Success) {
        NUV_LOG_ERROR(isVideo ? "Failed to start video streamer" : "Failed to start audio streamer", kRun);
        *started = false;
    }
    return Success;
}

void SessionLoop::EndSession() {
    StopServer();
    if (streamersStarted) {
        // Both asked first, so that their runners end side by side.
        video.Stop();
        audio.Stop();
        video.WaitForRunners();
        audio.WaitForRunners();
        streamersStarted = false;
    }
    videoInSession = audioInSession = false;
    // What the ended session's thread said last is no longer of use; a stop
    // request is kept by its flag.
    events.Clear();
}

void SessionLoop::StopServer() {
    // The runner's waits for a client and for requests are bounded, so
    // asking again until it ends terminates.
    while (!server.WaitForEnd(0)) {
        server.StopSession();
        server.WaitForEnd(kStopWaitMs);
    }
}
