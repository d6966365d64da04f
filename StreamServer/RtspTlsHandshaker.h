// The TLS handshake of a newly accepted RTSP connection, on the RTSP server
// thread: non-blocking, bounded by a deadline and ended at once by a stop.
// A connection that fails (plain RTSP on the TLS port, a cut or malformed
// handshake, a client refusing the certificate) is logged and closed by the
// caller; the lines are rate-limited, so a flood of bad handshakes costs the
// log one line a second. Used by the RTSP server thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Logging/LogRateLimit.h"
#include "Platform/Net/SocketTypes.h"
#include "Platform/Net/TlsContext.h"
#include "Platform/Net/TlsStream.h"

class RtspTlsHandshaker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kHandshakeMs = 5000;
    static constexpr int kLogIntervalMs = 1000;

    explicit RtspTlsHandshaker(std::shared_ptr<const TlsContext> tlsContext) : context(std::move(tlsContext)) {}
    void SetTimeoutMs(int milliseconds) { timeoutMs = milliseconds; }

    // The connection's encrypted stream once the handshake is complete; null
    // when it failed, timed out or `stopFd` became readable. Makes `connection`
    // non-blocking; `peer` names it in the log.
    std::shared_ptr<TlsStream> Handshake(SOCKET connection, SOCKET stopFd, const std::string& peer);

private:
    // One line per kLogIntervalMs at most, saying how many were left out before it.
    void LogFailure(const std::string& peer, const std::string& reason);

    std::shared_ptr<const TlsContext> context;
    int timeoutMs = kHandshakeMs;
    LogRateLimit failureLines{1, kLogIntervalMs};
};
