// The connections that ask for the session before any holds it: up to
// kMaxConnections at once, each answered by its own request engine. The
// first whose SETUP is accepted (authorised, where credentials are set) takes
// the session; the caller then hands the others on to be refused. A
// connection that has not taken it kRequestPhaseMs after it connected is
// closed, whatever it sent meanwhile. A connection beyond the bound is
// answered 503 like a newcomer while a session is served. Lives on the RTSP
// server thread.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StreamServer/rtsp/RtspBusyRefuser.h"
#include "StreamServer/rtsp/RtspConnection.h"
#include "StreamServer/rtsp/RtspExchangeLog.h"
#include "StreamServer/rtsp/RtspRequestProcessor.h"

class RtspLobby {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxConnections = 8;
    static constexpr int kRequestPhaseMs = 30000;
    // After a refusal that closes: how long the rest is read away first.
    static constexpr int kLingerMs = RtspConnection::kLingerMs;

    struct Winner {
        std::unique_ptr<RtspConnection> connection;
        // The SETUP that took the session, answered already.
        RtspRequestProcessor::Outcome setup;
    };

    explicit RtspLobby(RtspExchangeLog& log) : log(log) { overflow.SetLog(&log); }

    // A test's shorter request phase.
    void SetRequestPhaseMs(int milliseconds) { requestPhaseMs = milliseconds; }
    int RequestPhaseMs() const { return requestPhaseMs; }
    // True when a connection from `address` may join: there is a place, or one
    // is made by closing the oldest connection of the address that holds the
    // most places, when that holds more than `address` does. So one address
    // cannot keep every other out by filling all places.
    bool MakeRoomFor(const std::string& address);
    void Add(std::unique_ptr<RtspConnection> connection) { connections.push_back(std::move(connection)); }
    // A connection that finds the lobby full.
    void Refuse(Socket socket, std::string address);

    // One poll entry per connection and per refused one, appended to fds.
    void AddPollEntries(std::vector<pollfd>* fds) const;
    // Serves the connections poll found ready (their entries start at
    // fds[first]) and the deadlines; the connection that took the session, if one did.
    std::optional<Winner> Serve(const std::vector<pollfd>& fds, size_t first, Clock::time_point now);
    int MillisecondsToNextDeadline(Clock::time_point now, int limit) const;
    // The connections left when one took the session; the lobby is empty after.
    std::vector<std::unique_ptr<RtspConnection>> TakeAll();
    size_t Size() const { return connections.size(); }
    void CloseAll();

private:
    // Close: at once; Linger: after the rest it sent is read away.
    enum class Step { Keep, Close, Linger, Won };
    // Reads what is ready and answers every whole request.
    Step ServeOne(RtspConnection& connection, bool readable, Clock::time_point now, RtspRequestProcessor::Outcome* won);
    Step Answer(RtspConnection& connection, const RtspFramer::Message& message, Clock::time_point now,
                RtspRequestProcessor::Outcome* won);
    Clock::time_point DeadlineOf(const RtspConnection& connection) const {
        return connection.ConnectedAt() + std::chrono::milliseconds(requestPhaseMs);
    }

    RtspExchangeLog& log;
    std::vector<std::unique_ptr<RtspConnection>> connections;
    RtspBusyRefuser overflow;
    int requestPhaseMs = kRequestPhaseMs;
};
