// Body of the server's worker thread: starts the media platform, builds the
// video and audio streamers and the RTSP server, serves sessions one after
// another (SessionLoop) and shuts everything down when stopped. The host's
// thread calls Setup (before the worker exists); Stop may come from any
// thread; Run and everything it owns live on the worker thread. The stop flag
// is process-wide; Stop also wakes the session loop through its event queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "StreamCommon/ErrorCode.h"
#include "StreamServer/rtp/AudioStreamInfo.h"
#include "StreamServer/rtsp/ServerSettings.h"
#include "StreamServer/rtsp/SessionEventQueue.h"
#include "StreamServer/rtp/VideoStreamInfo.h"

class AudioStreamer;
class RtspServerRunner;
class VideoStreamer;

class MainController {
public:
    using ErrorCallback = void (*)(ErrorCode error);
    static constexpr const char* kThreadName = "nuv-controller";

    MainController();
    ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    // Stores the flags and clears the stop request. Clearing here, before the
    // worker exists, rather than when Run begins, keeps a Close that comes
    // right after Open from being forgotten.
    // The settings are the host's choices for this run (answer profile, access).
    void Setup(bool streamVideo, bool streamAudio, const ServerSettings& settings = {});
    ErrorCode Run();
    // Returns at once; Run is woken and ends the session in progress.
    void Stop();

    void SetErrorCallback(ErrorCallback callback) { errorCallback = callback; }
    ErrorCallback GetErrorCallback() const { return errorCallback; }
    bool IsVideoRequested() const { return streamVideo; }
    bool IsAudioRequested() const { return streamAudio; }
    static bool IsStopRequested() { return stopRequested.load(); }

private:
    ErrorCode SetUpPipelines();
    // Serves sessions until stopped; Success, or the code that ends the run.
    ErrorCode ServeSessions();
    void FinalSequence();
    void ReleasePipelines();

    ErrorCallback errorCallback = nullptr;
    bool streamVideo = true;
    bool streamAudio = true;
    ServerSettings serverSettings;

    // Live only while Run executes, released in the reverse order of construction.
    std::unique_ptr<VideoStreamer> videoStreamer;
    VideoStreamInfo videoInfo{};
    std::unique_ptr<AudioStreamer> audioStreamer;
    AudioStreamInfo audioInfo{};
    std::unique_ptr<RtspServerRunner> rtspServerRunner;
    // The RTSP thread's session events and Stop's wake-up.
    SessionEventQueue sessionEvents;

    static std::atomic<bool> stopRequested;
};
