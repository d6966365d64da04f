// What the RTSP server logs of its clients' requests, answers and failures,
// bounded so that no client can flood or forge the log: every client byte is
// escaped onto one line (LogSafeText), request and answer dumps are limited
// per connection and per second and cut at kMaxDumpBytes, and failure lines
// are limited per second with a count of those left out. The host's notices
// (HostNotice) of failed logins and lock-outs go with their lines. Lives on
// the RTSP server thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Logging/LogRateLimit.h"
#include "StreamServer/rtsp/RtspLoginThrottle.h"
#include "StreamServer/rtsp/RtspRequestProcessor.h"

class RtspExchangeLog {
public:
    static constexpr int kDumpsPerConnection = 40;
    static constexpr int kDumpsPerSecond = 20;
    static constexpr size_t kMaxDumpBytes = 2048;
    static constexpr int kFailureLinesPerSecond = 5;

    // What one connection has used of its dumps; one per connection.
    struct Budget {
        int dumps = 0;
    };

    // The request's dump, why it was refused and, for a failed login, the line that says so.
    // message: the request as it came, for the user name it tried.
    void Request(Budget& budget, const RtspRequestProcessor::Outcome& outcome, std::string_view message,
                 const std::string& clientIp, int64_t nowMs);
    void Response(Budget& budget, std::string_view response, int64_t nowMs);
    // A connection refused because another client is served.
    void ViewerRefused(const std::string& address, unsigned port, int64_t nowMs);
    // Connection events worth a debug line (connected, closed, deadline passed); rate-limited.
    void Connection(const std::string& text, int64_t nowMs);
    // The throttle's summary, when one is due.
    void Summary(RtspLoginThrottle& throttle, RtspLoginThrottle::TimePoint now);

private:
    void Dump(Budget& budget, const char* title, std::string_view text, int64_t nowMs);
    void LoginFailed(const RtspRequestProcessor::Outcome& outcome, std::string_view message,
                     const std::string& clientIp, int64_t nowMs);

    LogRateLimit dumps{kDumpsPerSecond, 1000};
    LogRateLimit failures{kFailureLinesPerSecond, 1000};
    LogRateLimit refusedViewers{kFailureLinesPerSecond, 1000};
    LogRateLimit connections{kDumpsPerSecond, 1000};
};
