// The session alone, without a socket: the facts each connection's engine
// starts from, the engine a connection brings from the lobby, and what each
// kind of message asks of the runner and records of the session.
#include "StreamServer/rtsp/RtspSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each Begin and Handle gets this same instant, so no session time passes between the messages of
// a test.
constexpr int64_t kNowMs = 1000000;

RtspRequestProcessor::SessionFacts ServerFacts(RtspProfile profile) {
    RtspRequestProcessor::SessionFacts facts;
    facts.rtpVideoPort = 50000;
    // RTP by convention takes an even port and leaves the next odd one to RTCP, so with video on
    // 50000 the standard profile puts audio on 50002; the exact profile uses the adjacent 50001.
    facts.rtpAudioPort = profile == RtspProfile::Standard ? 50002 : 50001;
    // The SSRC lies above 2147483647, so passing it through a signed 32-bit value would show up in
    // the comparisons.
    facts.audioInfo = {3000000001u, 48000, 0x1190};
    facts.videoInfo.ssrc = 123456;
    facts.profile = profile;
    return facts;
}

// The order is client address, client port, server address, server port. All four are strings, so
// a swapped pair would still compile.
const RtspConnection::Peer kPeer{"192.0.2.7", "50400", "192.0.2.1", "8086"};

// Track 1 is video and track 0 is audio in these tests. The request carries no Session header,
// even when it is the second SETUP.
std::string SetupRequest(int track, int cseq, const std::string& transport) {
    return "SETUP rtsp://192.0.2.1:8086/trackID=" + std::to_string(track) +
           " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nTransport: " + transport + "\r\n\r\n";
}

// The kind is left at its default, which the session handles as a request; tests of other kinds
// fill in a message themselves.
RtspFramer::Message Request(const std::string& text) {
    RtspFramer::Message message;
    message.text = text;
    return message;
}

// Joins a session to a connection whose engine has already answered one SETUP. Tests then pass
// messages to the session and read the effects from the reply and from the shared routes.
class RtspSessionTest : public ::testing::Test {
protected:
    // A connection in the lobby that set up `track` with `transport`; the
    // session begins with it, as the runner does when it takes the session.
    void BeginWith(int track, const std::string& transport, RtspProfile profile = RtspProfile::Exact) {
        // The engine needs its facts before it processes the SETUP, and the session needs the
        // outcome of that SETUP to record the track. A failed assertion here leaves just this
        // helper, not the calling test.
        connection.processor.BeginSession(RtspSession::FactsFor(ServerFacts(profile), kPeer));
        const RtspRequestProcessor::Outcome setup = connection.processor.Process(SetupRequest(track, 3, transport));
        ASSERT_NE(setup.setUpTrack, RtspRequestProcessor::Track::None) << setup.response;
        session.Begin(connection, setup, kNowMs);
    }

    RtspTrackRoutes routes;
    RtcpSession rtcp;
    RtspExchangeLog log;
    // Built from the three members above, so it must stay declared after them: members are
    // constructed in declaration order and destroyed in reverse.
    RtspSession session{routes, rtcp, log};
    // An empty socket and no stream are enough, because the tests hand over parsed messages and
    // read the answers from the reply.
    RtspConnection connection{Socket(), nullptr, kPeer, RtspConnection::Clock::now()};
};

TEST(RtspSessionFactsTest, EachConnectionGetsThePeerAndTheServersFacts) {
    for (const RtspProfile profile : {RtspProfile::Exact, RtspProfile::Standard}) {
        SCOPED_TRACE(static_cast<int>(profile));
        const RtspRequestProcessor::SessionFacts facts = RtspSession::FactsFor(ServerFacts(profile), kPeer);
        EXPECT_EQ(facts.clientIp, "192.0.2.7");
        EXPECT_EQ(facts.serverIp, "192.0.2.1");
        EXPECT_EQ(facts.serverPort, "8086");
        EXPECT_EQ(facts.rtpVideoPort, 50000);
        EXPECT_EQ(facts.audioInfo.sampleRate, 48000u);
        EXPECT_EQ(facts.profile, profile);
    }
}

// The SSRCs come through as the server gave them, and no timelines are made, in contrast to the
// standard profile, which draws its own.
TEST(RtspSessionFactsTest, TheExactProfileKeepsTheStreamsNumbers) {
    const RtspRequestProcessor::SessionFacts facts = RtspSession::FactsFor(ServerFacts(RtspProfile::Exact), kPeer);
    EXPECT_EQ(facts.audioInfo.ssrc, 3000000001u);
    EXPECT_EQ(facts.videoInfo.ssrc, 123456u);
    EXPECT_TRUE(facts.sessionId.empty()) << "the exact profile answers with its one identifier";
    EXPECT_EQ(facts.audioTimeline, nullptr);
    EXPECT_EQ(facts.videoTimeline, nullptr);
}

TEST(RtspSessionFactsTest, TheStandardProfileDrawsEverySessionAfresh) {
    const auto first = RtspSession::FactsFor(ServerFacts(RtspProfile::Standard), kPeer);
    const auto second = RtspSession::FactsFor(ServerFacts(RtspProfile::Standard), kPeer);
    for (const auto* facts : {&first, &second}) {
        // Sixteen hexadecimal digits hold 64 bits, so leading zeros have to be kept for the length
        // to be constant.
        ASSERT_EQ(facts->sessionId.size(), 16u);
        EXPECT_EQ(facts->sessionId.find_first_not_of("0123456789abcdef"), std::string::npos) << facts->sessionId;
        ASSERT_NE(facts->audioTimeline, nullptr);
        ASSERT_NE(facts->videoTimeline, nullptr);
    }
    // 64 and 32 random bits: equal draws would mean they are not drawn.
    EXPECT_NE(first.sessionId, second.sessionId);
    // Two independent 32-bit draws agree about once in four billion times, so a failure here
    // practically means the number was reused.
    EXPECT_NE(first.audioInfo.ssrc, second.audioInfo.ssrc);
    EXPECT_NE(first.videoInfo.ssrc, second.videoInfo.ssrc);
    EXPECT_NE(first.audioTimeline, second.audioTimeline) << "each session has timelines of its own";
}

// Follows one session over UDP from the SETUP made in the lobby, through the second track, to
// PLAY. The routes must hold the first track as soon as the session begins, before it handles any
// message.
TEST_F(RtspSessionTest, TheSetupThatTookTheSessionIsRecordedAndItsEngineCarriesOn) {
    BeginWith(1, "RTP/AVP/UDP;unicast;client_port=5000-5001");
    EXPECT_TRUE(routes.IsSetUp(RtcpSession::Video));
    EXPECT_FALSE(routes.IsSetUp(RtcpSession::Audio));
    // RTP goes to the first port of the client_port pair, 5000 of 5000-5001. The address comes
    // from the connection's peer, as the Transport header names none.
    EXPECT_EQ(routes.RtpAddress(RtcpSession::Video).Port(), 5000);
    EXPECT_EQ(routes.RtpAddress(RtcpSession::Video).IpText(), "192.0.2.7");

    // The engine remembers the lobby's SETUP: the second track completes the pair.
    const RtspSession::Reply reply =
        session.Handle(Request(SetupRequest(0, 4, "RTP/AVP/UDP;unicast;client_port=5002-5003")), kNowMs);
    // This result depends on both tracks: track 1 was set up before the session began and track 0
    // just now. An engine started afresh would know one track only.
    EXPECT_EQ(reply.result, TracksSetUp);
    EXPECT_NE(reply.answer.find("CSeq: 4\r\n"), std::string::npos) << reply.answer;
    EXPECT_FALSE(reply.closeAfterAnswer);
    EXPECT_FALSE(reply.shareConnection);
    EXPECT_EQ(reply.holdBack, std::chrono::steady_clock::duration::zero());
    EXPECT_TRUE(routes.IsSetUp(RtcpSession::Audio));
    EXPECT_EQ(routes.RtpAddress(RtcpSession::Audio).Port(), 5002);

    const RtspSession::Reply play = session.Handle(Request("PLAY rtsp://192.0.2.1:8086/ RTSP/1.0\r\nCSeq: 5\r\n"
                                                           "Session: 4c7e9a2b6f1d3e8\r\n\r\n"),
                                                   kNowMs);
    EXPECT_EQ(play.result, PlayReceived) << play.answer;
}

TEST_F(RtspSessionTest, AnInterleavedSetupLetsMediaShareTheConnection) {
    BeginWith(1, "RTP/AVP/TCP;unicast;interleaved=0-1");
    // In the pair 0-1 the second channel carries RTCP, so channel 1 is already registered by the
    // lobby's SETUP.
    EXPECT_TRUE(routes.IsRtcpChannel(1));
    const RtspSession::Reply reply =
        session.Handle(Request(SetupRequest(0, 4, "RTP/AVP/TCP;unicast;interleaved=2-3")), kNowMs);
    EXPECT_TRUE(reply.shareConnection);
    EXPECT_TRUE(routes.IsRtcpChannel(3));
    // Channel 2 carries the RTP of the pair 2-3, so it must not be taken for an RTCP channel.
    EXPECT_FALSE(routes.IsRtcpChannel(2));
}

TEST_F(RtspSessionTest, InterleavedFramesGoToTheHandlerUnanswered) {
    std::vector<std::pair<uint8_t, std::string>> frames;
    // The payload arrives as a view, so the handler copies it into a string before keeping it
    // beyond the call.
    session.SetInterleavedHandler(
        [&frames](uint8_t channel, std::string_view payload) { frames.emplace_back(channel, std::string(payload)); });
    BeginWith(1, "RTP/AVP/TCP;unicast;interleaved=0-1");
    RtspFramer::Message frame;
    frame.kind = RtspFramer::Kind::Interleaved;
    frame.channel = 1;
    frame.payload = "report";
    const RtspSession::Reply reply = session.Handle(frame, kNowMs);
    EXPECT_EQ(reply.result, Handled);
    // Interleaved frames are data, not requests, and RTSP has no response to them; an answer here
    // would put unexpected bytes into the client's stream.
    EXPECT_TRUE(reply.answer.empty());
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], std::make_pair(uint8_t{1}, std::string("report")));
}

TEST_F(RtspSessionTest, AMessageTheFramerRefusedIsAnsweredAndClosesTheConnection) {
    BeginWith(1, "RTP/AVP/UDP;unicast;client_port=5000-5001");
    // Both kinds go through the same session: closing is left to the caller, so the session still
    // answers the second message after reporting ConnectionClosed for the first.
    for (const RtspFramer::Kind kind : {RtspFramer::Kind::TooLarge, RtspFramer::Kind::BadLength}) {
        SCOPED_TRACE(static_cast<int>(kind));
        RtspFramer::Message refused;
        refused.kind = kind;
        refused.cseq = "9";
        const RtspSession::Reply reply = session.Handle(refused, kNowMs);
        EXPECT_EQ(reply.result, ConnectionClosed);
        EXPECT_TRUE(reply.closeAfterAnswer);
        // Searching backwards from position 0 can match at the start only, which makes this a
        // prefix test for a 4xx status line.
        EXPECT_EQ(reply.answer.rfind("RTSP/1.0 4", 0), 0u) << reply.answer;
        EXPECT_NE(reply.answer.find("CSeq: 9\r\n"), std::string::npos) << reply.answer;
    }
    // Audio is the track that BeginWith did not set up, so an entry for it could come only from
    // the refused messages.
    EXPECT_FALSE(routes.IsSetUp(RtcpSession::Audio)) << "a refused message records nothing";
}

}  // namespace
