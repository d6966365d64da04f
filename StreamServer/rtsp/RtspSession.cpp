/*
 * Prepares the facts a client's session starts from, then turns that client's framed messages into
 * replies for the caller to carry out. FactsFor is static and touches no session state; Begin
 * takes over a connection's request engine and has to run before Handle, which passes requests to
 * that engine. Begin and Handle both finish a track's SETUP through RecordSetUpTrack, so the
 * routes and the RTCP session learn of it the same way. Routes, RTCP session and log are held by
 * reference and must outlive the session.
 */
#include "StreamServer/rtsp/RtspSession.h"

#include <sys/random.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

constexpr const char* kProcessRequirement = "RtspServerRunner::ProcessRequirement";

// Fills bytes from the kernel's generator; false (logged) when it cannot.
bool FillRandom(uint8_t* bytes, size_t size) {
    size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so each pass requests only the rest: after 5
    // of 8 bytes, the next call asks for 3 at offset 5.
    while (filled < size) {
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        // A signal that interrupts the call is no failure; nothing was written, so the same range
        // is asked for again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            NUV_LOG_ERROR(stringf("Could not draw random numbers; error: %u", static_cast<unsigned>(errno)),
                          "RtspServerRunner::BeginProcessorSession");
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

// RFC 3550: the first sequence number and timestamp are random.
RtpStartPoint RandomStartPoint() {
    RtpStartPoint point;
    uint8_t bytes[6] = {};
    // When the draw fails, the point keeps the values RtpStartPoint gives itself.
    if (FillRandom(bytes, sizeof bytes)) {
        point.sequenceNumber = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
        // The top byte is widened before the shift, because 0x80 or more shifted by 24 does not
        // fit a signed int. Bytes 12 34 56 78 (hex) give 0x12345678.
        point.timestamp = static_cast<uint32_t>(bytes[2]) << 24 | bytes[3] << 16 | bytes[4] << 8 | bytes[5];
    }
    return point;
}

// RFC 3550: a source's SSRC is random, so no earlier session tells it.
uint32_t RandomSsrc() {
    uint8_t bytes[4] = {};
    FillRandom(bytes, sizeof bytes);
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// RFC 2326: a session identifier others cannot guess; 64 bits as 16 hex digits.
std::string RandomSessionId() {
    uint8_t bytes[8] = {};
    FillRandom(bytes, sizeof bytes);
    std::string id;
    // The padding to two digits keeps the length fixed: byte 0x0a adds "0a", not "a".
    for (const uint8_t byte : bytes) id += stringf("%02x", byte);
    return id;
}

}  // namespace

RtspRequestProcessor::SessionFacts RtspSession::FactsFor(RtspRequestProcessor::SessionFacts serverFacts,
                                                         const RtspConnection::Peer& peer) {
    RtspRequestProcessor::SessionFacts facts = std::move(serverFacts);
    facts.clientIp = peer.clientIp;
    facts.serverIp = peer.serverIp;
    facts.serverPort = peer.serverPort;
    // The standard profile numbers every session afresh: identifier, SSRCs,
    // first sequence numbers and timestamps are drawn for it alone.
    if (facts.profile == RtspProfile::Standard) {
        facts.videoTimeline = std::make_shared<RtpTimeline>(kVideoClockRate, RandomStartPoint());
        // Audio timestamps count at the sample rate, video ones at 90000 per second, so each track
        // needs its own timeline.
        facts.audioTimeline = std::make_shared<RtpTimeline>(facts.audioInfo.sampleRate, RandomStartPoint());
        facts.audioInfo.ssrc = RandomSsrc();
        facts.videoInfo.ssrc = RandomSsrc();
        facts.sessionId = RandomSessionId();
    }
    return facts;
}

void RtspSession::Begin(RtspConnection& connection, const RtspRequestProcessor::Outcome& setup, int64_t nowMs) {
    // The move comes first because the facts read below are those of the engine now held here. The
    // connection's own processor is left moved-from.
    processor = std::move(connection.processor);
    budget = connection.logBudget;
    clientIp = connection.GetPeer().clientIp;
    const RtspRequestProcessor::SessionFacts& facts = processor.Facts();
    // A client address that does not parse becomes a default SocketAddress, and the session still
    // begins.
    rtcp.Begin(SocketAddress::Parse(clientIp).value_or(SocketAddress()),
               {{{facts.audioInfo.ssrc, facts.audioInfo.sampleRate}, {facts.videoInfo.ssrc, kVideoClockRate}}}, nowMs);
    // The SETUP was processed before this session existed, so Handle never counted it as a
    // request.
    rtcp.NoteRequest(nowMs);
    RecordSetUpTrack(setup);
}

RtspSession::Reply RtspSession::Handle(const RtspFramer::Message& message, int64_t nowMs) {
    switch (message.kind) {
        case RtspFramer::Kind::Interleaved:
            // An RTCP frame goes to both the monitor and the handler. Interleaved frames do not
            // reach NoteRequest here.
            if (routes.IsRtcpChannel(message.channel)) rtcp.ReadInterleaved(message.payload, nowMs);
            if (interleavedHandler) interleavedHandler(message.channel, message.payload);
            return {};
        case RtspFramer::Kind::TooLarge:
        case RtspFramer::Kind::BadLength: {
            RtspRequestProcessor::Outcome outcome = processor.Refuse(message);
            NUV_LOG_DEBUG(stringf("RTSP request refused (%s); closing the connection", outcome.refusedReason),
                          kProcessRequirement);
            Reply reply;
            reply.result = outcome.result;
            reply.answer = std::move(outcome.response);
            reply.closeAfterAnswer = true;
            return reply;
        }
        case RtspFramer::Kind::Request: break;
    }
    rtcp.NoteRequest(nowMs);
    RtspRequestProcessor::Outcome outcome = processor.Process(message.text);
    // Logged while the outcome is whole; its response is moved into the reply further down.
    log.Request(budget, outcome, message.text, clientIp, nowMs);
    // A held-back answer refuses a login: it sets up no track.
    RecordSetUpTrack(outcome);
    Reply reply;
    reply.result = outcome.result;
    reply.holdBack = outcome.throttled.delay;
    reply.answer = std::move(outcome.response);
    reply.shareConnection = outcome.interleaved;
    return reply;
}

void RtspSession::RecordSetUpTrack(const RtspRequestProcessor::Outcome& outcome) {
    // Without this return, a request that sets up nothing would be recorded as video, the fallback
    // of the choice below.
    if (outcome.setUpTrack == RtspRequestProcessor::Track::None) return;
    const auto track =
        outcome.setUpTrack == RtspRequestProcessor::Track::Audio ? RtcpSession::Audio : RtcpSession::Video;
    routes.Record(track, {true, outcome.rtpAddress, outcome.rtcpAddress, outcome.interleaved, outcome.rtpChannel,
                          outcome.rtcpChannel});
    rtcp.SetRtpAddress(track, outcome.rtpAddress);
    rtcp.SetRtcpSource(track, outcome.rtcpSource);
}
