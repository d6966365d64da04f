// The controller's session loop: starts the RTSP session, waits for its
// events, connects and starts the streamers of the tracks the client set up
// on the first PLAY, relays later PLAY and PAUSE requests to them in the
// order they came, and at the end of every session stops and waits for
// everything it started. Runs on the controller's thread; the only things
// other threads touch are the event queue (thread-safe) and the stop flag
// (atomic).
#pragma once

#include <atomic>
#include <cstdint>

#include "StreamCommon/ErrorCode.h"
#include "StreamServer/rtsp/SessionEventQueue.h"
#include "StreamServer/rtsp/SessionServer.h"
#include "StreamServer/pipeline/SessionStreamer.h"

class SessionLoop {
public:
    struct Media {
        bool streamVideo = true;
        bool streamAudio = true;
        uint32_t videoSsrc = 0;
        uint32_t audioSsrc = 0;
    };
    // A backstop only: a session whose thread ended without its last event
    // is still noticed within this time.
    static constexpr uint32_t kEndCheckMs = 1000;
    // Each wait for the RTSP thread after asking it to stop.
    static constexpr uint32_t kStopWaitMs = 100;

    SessionLoop(SessionServer& server, SessionStreamer& video, SessionStreamer& audio, const Media& media,
                SessionEventQueue& events, const std::atomic<bool>& stopRequested);

    // Serves sessions until a stop is requested: Success, or the code that
    // ends the run (the RTSP thread does not start, a streamer rejects the
    // client).
    ErrorCode Serve();

private:
    enum class Outcome { Ended, Stopped, StreamerFailed };

    // One session's events, until it ends, a stop is requested or the media cannot start.
    Outcome RelayEvents(ErrorCode* failure);
    // The first PLAY: false when the session must end (failure set for a rejected client).
    bool StartStreamers(ErrorCode* failure);
    ErrorCode ConnectAndStart(SessionStreamer& streamer, bool video, bool* started);
    void EndSession();
    void StopServer();

    SessionServer& server;
    SessionStreamer& video;
    SessionStreamer& audio;
    const Media media;
    SessionEventQueue& events;
    const std::atomic<bool>& stopRequested;
    bool streamersStarted = false;
    // The streamers of the tracks the session streams, from its first PLAY.
    bool videoInSession = false;
    bool audioInSession = false;
};
