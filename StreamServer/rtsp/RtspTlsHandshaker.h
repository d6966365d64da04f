// The TLS handshakes of newly accepted RTSP connections, on the RTSP server
// thread, side by side and without blocking: the listener polls their sockets
// with its others and hands back what poll found; a connection leaves here
// with its encrypted stream once its handshake is complete. A handshake not
// complete within the deadline, or one that fails (plain RTSP on the TLS port,
// a cut or malformed handshake, a client refusing the certificate), closes
// its connection with a log line; the lines are rate-limited, so a flood of
// bad handshakes costs the log one line a second. At most kMaxPending wait at
// once: a newcomer beyond that closes the oldest, which a client that speaks
// TLS has long left. Used by the RTSP server thread only.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Logging/LogRateLimit.h"
#include "Platform/Net/Socket.h"
#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/TlsContext.h"
#include "Platform/Net/TlsStream.h"

class RtspTlsHandshaker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kHandshakeMs = 5000;
    static constexpr int kLogIntervalMs = 1000;
    static constexpr size_t kMaxPending = 8;

    // A connection whose handshake is complete.
    struct Done {
        Socket socket;
        std::shared_ptr<TlsStream> stream;
        SocketAddress peer;
    };

    explicit RtspTlsHandshaker(std::shared_ptr<const TlsContext> tlsContext) : context(std::move(tlsContext)) {}
    void SetTimeoutMs(int milliseconds) { timeoutMs = milliseconds; }

    // Takes a connection just accepted (made non-blocking here) and takes
    // the handshake's first step.
    void Begin(Socket socket, const SocketAddress& peer, Clock::time_point now);
    // One poll entry per waiting handshake, appended to fds.
    void AddPollEntries(std::vector<pollfd>* fds) const;
    // Steps the handshakes that poll found ready (their entries start at
    // fds[first]) and gives up those past their deadline; returns those now complete.
    std::vector<Done> Serve(const std::vector<pollfd>& fds, size_t first, Clock::time_point now);
    // Milliseconds until the earliest deadline; `limit` when none is sooner.
    int MillisecondsToNextDeadline(Clock::time_point now, int limit) const;
    size_t Pending() const { return pending.size(); }
    void CloseAll() { pending.clear(); }

private:
    struct Handshake {
        Socket socket;
        std::shared_ptr<TlsStream> stream;
        SocketAddress peer;
        std::string name;  // address:port, for the log
        Clock::time_point started;
        short events = POLLIN;  // what its next step waits for
    };
    enum class Step { Waiting, Complete, Failed };

    Step Advance(Handshake& handshake);
    // One line per kLogIntervalMs at most, saying how many were left out before it.
    void LogFailure(const std::string& peer, const std::string& reason);

    std::shared_ptr<const TlsContext> context;
    int timeoutMs = kHandshakeMs;
    std::deque<Handshake> pending;
    LogRateLimit failureLines{1, kLogIntervalMs};
};
