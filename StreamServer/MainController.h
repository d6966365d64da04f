// Body of the server's worker thread: starts the media platform, builds the
// video and audio streamers and the RTSP server, serves sessions one after
// another and shuts everything down when stopped. The host's thread calls
// Setup (before the worker exists); Stop may come from any thread; Run and
// everything it owns live on the worker thread. The stop flag and its
// wake-up event are process-wide.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Platform/Threading/Event.h"
#include "StreamCommon/ErrorCode.h"
#include "StreamServer/AudioStreamInfo.h"
#include "StreamServer/VideoStreamInfo.h"

class AudioStreamer;
class RtspServerRunner;
class VideoStreamer;

class MainController {
public:
    using ErrorCallback = void (*)(ErrorCode error);
    // How long each wait for the play event, the RTSP thread or the stop
    // flag lasts; short so a Close ends any status within about a second.
    static constexpr uint32_t kPollMs = 100;

    MainController();
    ~MainController();
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    // Stores the flags and clears the stop request. Clearing here, before the
    // worker exists, rather than when Run begins, keeps a Close that comes
    // right after Open from being forgotten.
    void Setup(bool streamVideo, bool streamAudio);
    ErrorCode Run();
    // Returns at once; Run notices within one poll period.
    void Stop();

    void SetErrorCallback(ErrorCallback callback) { errorCallback = callback; }
    ErrorCallback GetErrorCallback() const { return errorCallback; }
    bool IsVideoRequested() const { return streamVideo; }
    bool IsAudioRequested() const { return streamAudio; }
    static bool IsStopRequested() { return stopRequested.load(); }

private:
    enum class PlayWait { Played, SessionEnded, StopRequested };
    enum class ClientStart { Started, StreamerFailed };

    ErrorCode SetUpPipelines();
    // Serves sessions until stopped; Success, or the code that ends the run.
    ErrorCode ServeSessions();
    PlayWait WaitForPlay();
    // Connects and starts the requested streamers; a set-client failure is
    // returned as its code, a start failure as StreamerFailed.
    ErrorCode ConnectStreamers(ClientStart* start);
    void RelayRequests();
    void StopStreamers();
    void EndSession();
    void StopRtspServer();
    void FinalSequence();
    void ReleasePipelines();
    // True once stop was requested, waiting at most timeoutMs for it.
    static bool WaitForStop(uint32_t timeoutMs);

    ErrorCallback errorCallback = nullptr;
    bool streamVideo = true;
    bool streamAudio = true;

    // Live only while Run executes, released in the reverse order of construction.
    std::unique_ptr<VideoStreamer> videoStreamer;
    VideoStreamInfo videoInfo{};
    std::unique_ptr<AudioStreamer> audioStreamer;
    AudioStreamInfo audioInfo{};
    std::unique_ptr<RtspServerRunner> rtspServerRunner;

    static std::atomic<bool> stopRequested;
    static Event stopEvent;  // manual reset; set with stopRequested so waits end early
};
