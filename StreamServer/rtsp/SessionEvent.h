// What the RTSP thread tells the controller about its session, in the order
// it happened. Play and Pause are sent only for requests the state machine
// accepted; SessionEnded is the last event of every session.
#pragma once

enum class SessionEvent {
    TracksSetUp,
    Play,
    Pause,
    Teardown,
    ConnectionClosed,
    SessionEnded,
    // Not from the RTSP thread: the server is closing.
    StopRequested,
};

const char* SessionEventName(SessionEvent event);
