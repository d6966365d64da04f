// The session one client holds, without its socket: the request engine that
// connection brought from the lobby, fed one framed message at a time. A
// message goes in; its answer and what the caller must do about it come out
// (hold the answer back, close after a refusal, let media share the
// connection), while what the message changes of the session is recorded
// here: the tracks' routes, the RTCP monitor's view, the request log.
// Interleaved frames go to the monitor (RTCP channels) and to the handler.
// Lives on the RTSP server thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "StreamServer/rtsp/RtcpSession.h"
#include "StreamServer/rtsp/RtspConnection.h"
#include "StreamServer/rtsp/RtspExchangeLog.h"
#include "StreamServer/rtsp/RtspFramer.h"
#include "StreamServer/rtsp/RtspRequestProcessor.h"
#include "StreamServer/rtsp/RtspRequestResult.h"
#include "StreamServer/rtsp/RtspTrackRoutes.h"

class RtspSession {
public:
    static constexpr uint32_t kVideoClockRate = 90000;

    using InterleavedHandler = std::function<void(uint8_t channel, std::string_view payload)>;

    // What one message asks of the caller, in this order.
    struct Reply {
        RtspRequestResult result = Handled;
        // Wait this long before answering (too many failed logins at once).
        std::chrono::steady_clock::duration holdBack{};
        std::string answer;  // empty: nothing to send
        // The stream cannot be followed: read the rest away and close.
        bool closeAfterAnswer = false;
        // From now on media shares the connection: answers queue up with it.
        bool shareConnection = false;
    };

    RtspSession(RtspTrackRoutes& routes, RtcpSession& rtcp, RtspExchangeLog& log)
        : routes(routes), rtcp(rtcp), log(log) {}

    // The request engine's facts for a new connection: the server's
    // (serverFacts) with the peer's; the standard profile draws its
    // identifier, SSRCs and start points afresh for each.
    static RtspRequestProcessor::SessionFacts FactsFor(RtspRequestProcessor::SessionFacts serverFacts,
                                                       const RtspConnection::Peer& peer);

    // The connection that set up a session holds it from now: its engine
    // and log budget, and the SETUP that took it, as if this session had
    // served it.
    void Begin(RtspConnection& connection, const RtspRequestProcessor::Outcome& setup, int64_t nowMs);
    Reply Handle(const RtspFramer::Message& message, int64_t nowMs);
    // An answer that went out, for the log.
    void Answered(const std::string& answer, int64_t nowMs) { log.Response(budget, answer, nowMs); }
    const RtspRequestProcessor::SessionFacts& Facts() const { return processor.Facts(); }

    // Receives every interleaved frame of the connection; without one they
    // are dropped. Set before the session begins.
    void SetInterleavedHandler(InterleavedHandler handler) { interleavedHandler = std::move(handler); }

private:
    void RecordSetUpTrack(const RtspRequestProcessor::Outcome& outcome);

    RtspTrackRoutes& routes;
    RtcpSession& rtcp;
    RtspExchangeLog& log;
    RtspRequestProcessor processor;
    RtspExchangeLog::Budget budget;
    std::string clientIp;
    InterleavedHandler interleavedHandler;
};
