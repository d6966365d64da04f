// Waits for the connected client's next bytes on the RTSP server thread,
// meanwhile watching the listening socket: a further connection is refused
// with 503 (RtspBusyRefuser) without disturbing the client. Also keeps the
// idle deadline: before PLAY, a client that completes no request for
// idleDeadlineMs is to be closed; after PLAY there is none. Used by the RTSP
// server thread only.
#pragma once

#include <chrono>
#include <functional>
#include <span>

#include "Platform/Net/SocketTypes.h"
#include "Platform/Threading/WakeFd.h"
#include "StreamServer/rtsp/RtspBusyRefuser.h"

class RtspClientWaiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kIdleDeadlineMs = 30000;

    enum class Result {
        ClientReady,         // bytes, an end of stream or an error: receive now
        NothingYet,          // the wait ended without a word from the client
        IdleDeadlinePassed,  // no complete request before PLAY for too long
        ClientGone,          // its caller found the client gone otherwise (RTCP)
    };

    // A new client was accepted: its idle time starts now.
    void BeginConnection();
    void RequestCompleted() { lastRequest = Clock::now(); }
    void Played() { played = true; }
    // Closes the connections still waiting for their 503.
    void EndConnection() { refuser.CloseAll(); }
    void SetIdleDeadlineMs(int milliseconds) { idleDeadlineMs = milliseconds; }
    void SetLog(RtspExchangeLog* log) { refuser.SetLog(log); }
    void CloseNewcomersAtOnce() { refuser.CloseNewcomersAtOnce(); }
    // A connection that lost the race for the session: its next request is answered 503.
    void Refuse(Socket socket, std::string address, RtspFramer framer, Clock::time_point deadline) {
        refuser.Adopt(std::move(socket), std::move(address), std::move(framer), deadline);
    }

    // Waits up to timeoutMs. The client comes first: when it has closed and
    // a newcomer waits at the same moment, the close is reported and the
    // newcomer stays queued for the next session.
    // side: more sockets to watch (the session's UDP sockets, invalid ones
    // skipped); each that became readable goes to onSideReady.
    Result Wait(SOCKET client, SOCKET listening, int timeoutMs, std::span<const SOCKET> side = {},
                const std::function<void(SOCKET)>& onSideReady = {});

private:
    // Milliseconds left before the idle deadline; -1 when none applies.
    int IdleMillisecondsLeft(Clock::time_point now) const;

    RtspBusyRefuser refuser;
    Clock::time_point lastRequest = Clock::now();
    bool played = false;
    int idleDeadlineMs = kIdleDeadlineMs;
};
