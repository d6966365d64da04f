/*
 * Pins down, byte for byte, how an RTSP request processor answers request text, and which result
 * and track state it reports to its caller. Each test builds a fresh processor, gives it the
 * session's addresses, ports and stream facts through BeginSession, and then passes text to
 * Process. One table-driven suite checks single requests against complete expected answers, so the
 * text builders here must reproduce header order, letter case and line ends exactly. A second
 * suite sends SETUP pairs, where state kept between calls decides the result. The remaining tests
 * cover single rules such as the reset at a new session.
 */
#include "StreamServer/RtspRequestProcessor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kStatus = "RTSP/1.0 200 OK\r\nServer: NUV RTSP SERVER\r\n";
// Stops before the blank line that ends the headers. A case adds "\r\n" alone when the request had
// no usable CSeq, or "CSeq: 4\r\n\r\n" when the number could be read and must be echoed.
const std::string kBadRequest = "RTSP/1.0 400 Bad Request\r\nServer: NUV RTSP SERVER\r\n";

// The four-byte start code 00 00 00 01 is part of the stored set and is encoded with it: these 8
// bytes become AAAAAWdCwB8= in the expected SDP. Changing a byte here means changing
// sprop-parameter-sets in kSdp48000WithSets too.
const uint8_t kSps[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1F};
const uint8_t kPps[] = {0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80};

RtspRequestProcessor::SessionFacts Facts(uint32_t sampleRate, uint16_t audioConfig, bool parameterSets) {
    RtspRequestProcessor::SessionFacts facts;
    facts.clientIp = "192.168.1.20";
    facts.serverIp = "192.168.1.10";
    facts.serverPort = "8086";
    // The two server ports differ so that an answer shows which track was chosen: 50000 for video,
    // 50001 for audio.
    facts.rtpVideoPort = 50000;
    facts.rtpAudioPort = 50001;
    // The audio SSRC is above 2147483647, so an answer that formatted it as a signed 32-bit number
    // would turn negative and fail the comparison.
    facts.audioInfo = {3000000001u, sampleRate, audioConfig};
    facts.videoInfo.ssrc = 123456;
    // Without this block the facts keep their default parameter sets, and the expected SDP then
    // has no sprop-parameter-sets entry at all.
    if (parameterSets) {
        std::memcpy(facts.videoInfo.sps, kSps, sizeof kSps);
        std::memcpy(facts.videoInfo.pps, kPps, sizeof kPps);
        facts.videoInfo.spsLength = sizeof kSps;
        facts.videoInfo.ppsLength = sizeof kPps;
    }
    return facts;
}

// The SDP lines shared by both expected descriptions. The o= line carries the server's address and
// the c= line the client's, so swapping the two facts would show up here. It is a function, so its
// text does not depend on the order in which the constants are initialized.
std::string SdpHead() {
    return "v=0\r\n"
           "o=- 0 0 IN IP4 192.168.1.10\r\n"
           "s=Unnamed\r\n"
           "i=N/A\r\n"
           "c=IN IP4 192.168.1.20\r\n"
           "t=0 0\r\n"
           "a=recvonly\r\n"
           "m=audio 5004 RTP/AVP 96\r\n";
}

// Spells the header "Cseq", unlike the "CSeq" of the other answers, because the comparison is
// exact. Content-Length is computed from the SDP, so editing the SDP text needs no second change
// here.
std::string Describe(const std::string& cseq, const std::string& sdp) {
    return "RTSP/1.0 200 OK\r\nServer: NUV RTSP SERVER\r\nCseq: " + cseq +
           "\r\nContent-Length: " + std::to_string(sdp.size()) +
           "\r\nContent-Base: 192.168.1.10:8086/\r\nContent-Type: application/sdp\r\n\r\n" + sdp;
}

const std::string kSdp44100NoSets = SdpHead() +
                                    "a=rtpmap:96 mpeg4-generic/44100\r\n"
                                    "a=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1210; "
                                    "SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\n"
                                    "a=control:trackID=0\r\n"
                                    "m=video 5006 RTP/AVP 96\r\n"
                                    "a=rtpmap:96 H264/90000\r\n"
                                    "a=fmtp:96 packetization-mode=1; profile-level-id=42c03c;\r\n"
                                    "a=control:trackID=1\r\n";

// The config value is plain hexadecimal without padding: 0x0990 appears as 990, while 0x1210 in
// the other description appears as 1210.
const std::string kSdp48000WithSets =
    SdpHead() +
    "a=rtpmap:96 mpeg4-generic/48000\r\n"
    "a=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=990; "
    "SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\n"
    "a=control:trackID=0\r\n"
    "m=video 5006 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1; profile-level-id=42c03c; sprop-parameter-sets=AAAAAWdCwB8=,AAAAAWjOPIA=;\r\n"
    "a=control:trackID=1\r\n";

// Built from kStatus, which must stay defined above it, since constants in one source file are
// initialized from top to bottom. The single server port is written as a range with equal ends,
// 50000-50000.
const std::string kVideoSetupAnswer =
    kStatus +
    "CSeq: 4\r\nContent-Length: 0\r\n"
    "Transport: RTP/AVP/UDP;unicast;destination=192.168.1.20;client_port=5000-5001;server_port=50000-50000;"
    "ssrc=123456;mode=play\r\n"
    "Session: 4c7e9a2b6f1d3e8\r\nCache-Control: no-cache\r\n\r\n";

// Used by two cases, so both of their requests must carry CSeq 6. The length header is written
// "Content-length" here but "Content-Length" in the SETUP answer, and the tests hold both
// spellings.
const std::string kPlayAnswer = kStatus +
                                "CSeq: 6\r\nContent-length: 0\r\n"
                                "RTP-Info: url=rtsp://192.168.1.10:8086/trackID=0;seq=0,"
                                "url=rtsp://192.168.1.10:8086/trackID=1;seq=0\r\n"
                                "Session: 4c7e9a2b6f1d3e8\r\n\r\n";

struct GoldenCase {
    // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores, and it must be unique within the suite.
    const char* name;
    std::string request;
    std::string response;
    RtspRequestResult result;
    // The last three members have defaults and come last, so a case can leave them out. Only a
    // DESCRIBE case needs to override them to see another SDP.
    uint32_t sampleRate = 44100;
    uint16_t audioConfig = 0x1210;
    bool parameterSets = false;
};

class RtspRequestProcessorGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(RtspRequestProcessorGoldenTest, AnswersExactly) {
    const GoldenCase& c = GetParam();
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(c.sampleRate, c.audioConfig, c.parameterSets));
    // One request on a fresh session, so a well-formed SETUP in this suite yields Handled: its
    // partner track has not been set up.
    const auto outcome = processor.Process(c.request);
    EXPECT_EQ(outcome.response, c.response);
    EXPECT_EQ(outcome.result, c.result);
}

const char* kOptions = "OPTIONS rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: Lavf59.27.100\r\n\r\n";

// Some cases hold less obvious rules. Text after client_port= is copied into the answer, so a
// request with mode=play gets it twice. PLAY inside a TEARDOWN URL is answered as PLAY. An
// unanswered method gives an empty response, but without a CSeq it gives 400. The zero-byte case
// passes its length, 34, because a plain literal would be cut at the zero: 25 bytes come before
// it, then the zero, then 8 for TEARDOWN. The 20-digit port exceeds even 64 bits, so parsing must
// survive overflow as well as reject values above 65535.
INSTANTIATE_TEST_SUITE_P(
    Requests, RtspRequestProcessorGoldenTest,
    ::testing::Values(
        GoldenCase{"Options", kOptions,
                   kStatus + "CSeq: 2\r\nContent-Length: 44\r\n\r\nPublic: DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE\r\n",
                   Handled},
        GoldenCase{"DescribeWithoutParameterSets",
                   "DESCRIBE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 3\r\n\r\n",
                   Describe("3", kSdp44100NoSets), Handled},
        GoldenCase{"DescribeWithParameterSets",
                   "DESCRIBE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 3\r\n\r\n",
                   Describe("3", kSdp48000WithSets), Handled, 48000, 0x0990, true},
        GoldenCase{"SetupVideo",
                   "SETUP rtsp://192.168.1.10:8086/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n"
                   "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n\r\n",
                   kVideoSetupAnswer, Handled},
        GoldenCase{"SetupAudioWithMode",
                   "SETUP rtsp://192.168.1.10:8086/trackID=0 RTSP/1.0\r\nCSeq: 5\r\n"
                   "Transport: RTP/AVP/UDP;unicast;client_port=6000-6001;mode=play",
                   kStatus + "CSeq: 5\r\nContent-Length: 0\r\n"
                             "Transport: RTP/AVP/UDP;unicast;destination=192.168.1.20;client_port=6000-6001;mode=play;"
                             "server_port=50001-50001;ssrc=3000000001;mode=play\r\n"
                             "Session: 4c7e9a2b6f1d3e8\r\nCache-Control: no-cache\r\n\r\n",
                   Handled},
        GoldenCase{"SetupNamingNoTrack",
                   "SETUP rtsp://192.168.1.10:8086/track2 RTSP/1.0\r\nCSeq: 4\r\n"
                   "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n\r\n",
                   "", Handled},
        GoldenCase{"Play",
                   "PLAY rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 6\r\nSession: 4c7e9a2b6f1d3e8\r\n"
                   "Range: npt=0.000-\r\n\r\n",
                   kPlayAnswer, PlayReceived},
        GoldenCase{"Pause", "PAUSE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 7\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n",
                   kStatus + "CSeq: 7\r\nContent-length: 0\r\n\r\n", PauseReceived},
        GoldenCase{"Teardown",
                   "TEARDOWN rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 8\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n",
                   kStatus + "CSeq: 8\r\nContent-length: 0\r\n\r\n", TeardownReceived},
        GoldenCase{"PlayInsideTeardownUrl", "TEARDOWN rtsp://192.168.1.10:8086/PLAYLIST RTSP/1.0\r\nCSeq: 6\r\n\r\n",
                   kPlayAnswer, PlayReceived},
        GoldenCase{"GetParameterUnanswered",
                   "GET_PARAMETER rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 9\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n",
                   "", Handled},
        GoldenCase{"SetParameterUnanswered", "SET_PARAMETER rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 9\r\n\r\n", "",
                   Handled},
        GoldenCase{"OnlyFirstOfTwoRequests",
                   std::string(kOptions) + "DESCRIBE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 3\r\n\r\n",
                   kStatus + "CSeq: 2\r\nContent-Length: 44\r\n\r\nPublic: DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE\r\n",
                   Handled},
        GoldenCase{"CSeqAtEndOfText", "PAUSE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 12",
                   kStatus + "CSeq: 12\r\nContent-length: 0\r\n\r\n", PauseReceived},
        GoldenCase{"TextEndsAtZeroByte", std::string("PAUSE * RTSP/1.0\r\nCSeq: 3\0TEARDOWN", 34),
                   kStatus + "CSeq: 3\r\nContent-length: 0\r\n\r\n", PauseReceived},
        // Malformed requests: 400, the session goes on.
        GoldenCase{"Empty", "", kBadRequest + "\r\n", Handled},
        GoldenCase{"ShorterThanFive", "PLAY", kBadRequest + "\r\n", Handled},
        GoldenCase{"NoCSeq", "PLAY rtsp://192.168.1.10:8086/ RTSP/1.0\r\nSession: 1\r\n\r\n", kBadRequest + "\r\n",
                   Handled},
        GoldenCase{"EndsAfterCSeqColon", "OPTIONS * RTSP/1.0\r\nCSeq:", kBadRequest + "\r\n", Handled},
        GoldenCase{"EmptyCSeqValue", "OPTIONS * RTSP/1.0\r\nCSeq: \r\n\r\n", kBadRequest + "\r\n", Handled},
        GoldenCase{"UnknownMethodWithoutCSeq", "GET_PARAMETER * RTSP/1.0\r\n\r\n", kBadRequest + "\r\n", Handled},
        GoldenCase{"SetupWithoutClientPort",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupClientPortNotDecimal",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=abc\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupClientPortEmpty", "SETUP rtsp://h/trackID=0 RTSP/1.0\r\nCSeq: 4\r\nTransport: client_port=",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupClientPortAbove16Bits",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=70000-70001\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupClientPortZero",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=0-1\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{
            "SetupHugeClientPort",
            "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: client_port=99999999999999999999\r\n\r\n",
            kBadRequest + "CSeq: 4\r\n\r\n", Handled}),
    [](const auto& info) { return std::string(info.param.name); });

// The headers take 73 bytes: 42 for the status and Server lines, 9 for CSeq, 20 for Content-Length
// and 2 for the blank line. The Public line adds 44 with its line end, which is also the announced
// Content-Length.
TEST(RtspRequestProcessorTest, OptionsAnswerIs117Bytes) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    EXPECT_EQ(processor.Process(kOptions).response.size(), 117u);
}

// Inserts clientPort unchecked, so callers can append further parameters, as in
// "5004-5005;mode=play", or pass text that is no port, such as "x".
std::string SetupRequest(int track, int cseq, const std::string& clientPort) {
    return "SETUP rtsp://192.168.1.10:8086/trackID=" + std::to_string(track) +
           " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
           "\r\nTransport: RTP/AVP/UDP;unicast;client_port=" + clientPort + "\r\n\r\n";
}

// The port is stored in network byte order and must be converted before it is compared with plain
// numbers.
uint16_t Port(const sockaddr_in& address) { return ntohs(address.sin_port); }
std::string Ip(const sockaddr_in& address) {
    // INET_ADDRSTRLEN already counts the terminating zero, so the longest dotted IPv4 address
    // fits.
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

struct PairCase {
    const char* name;
    int firstTrack;
    std::string firstPorts;
    // The RTP port expected from parsing firstPorts; the RTCP expectation is derived from it.
    uint16_t firstRtp;
};

class RtspRequestProcessorSetupTest : public ::testing::TestWithParam<PairCase> {};

// Runs two pairs through one processor. The first SETUP yields Handled, the other track yields
// TracksSetUp, and completing the pair clears both flags so that the next pair begins from
// nothing.
TEST_P(RtspRequestProcessorSetupTest, SecondTrackCompletesThePairOnce) {
    const PairCase& c = GetParam();
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    const auto first = processor.Process(SetupRequest(c.firstTrack, 4, c.firstPorts));
    EXPECT_EQ(first.result, Handled);
    EXPECT_EQ(first.setUpTrack,
              c.firstTrack == 0 ? RtspRequestProcessor::Track::Audio : RtspRequestProcessor::Track::Video);
    EXPECT_EQ(first.rtpAddress.sin_family, AF_INET);
    EXPECT_EQ(Ip(first.rtpAddress), "192.168.1.20");
    EXPECT_EQ(Port(first.rtpAddress), c.firstRtp);
    EXPECT_EQ(Ip(first.rtcpAddress), "192.168.1.20");
    EXPECT_EQ(Port(first.rtcpAddress), c.firstRtp + 1);
    // The client's port text is echoed as sent, even where the parsed address differs: "5002-5009"
    // comes back whole although RTCP goes to 5003.
    EXPECT_NE(first.response.find(";client_port=" + c.firstPorts + ";server_port="), std::string::npos);

    // Picks the other track number: 1 for 0, and 0 for 1.
    const int second = 1 - c.firstTrack;
    const auto completing = processor.Process(SetupRequest(second, 5, "7000-7001"));
    EXPECT_EQ(completing.result, TracksSetUp);
    EXPECT_EQ(Port(completing.rtpAddress), 7000);
    EXPECT_EQ(Port(completing.rtcpAddress), 7001);
    // If the flags stayed set, the next single SETUP would already report a complete pair.
    EXPECT_FALSE(processor.IsAudioTrackSetUp());
    EXPECT_FALSE(processor.IsVideoTrackSetUp());

    // A later SETUP starts a new pair.
    EXPECT_EQ(processor.Process(SetupRequest(second, 6, "7000-7001")).result, Handled);
    // The second pair is sent in the opposite order to the first, so completion must not depend on
    // which track comes first.
    EXPECT_EQ(processor.Process(SetupRequest(c.firstTrack, 7, c.firstPorts)).result, TracksSetUp);
}

INSTANTIATE_TEST_SUITE_P(Orders, RtspRequestProcessorSetupTest,
                         ::testing::Values(PairCase{"VideoFirst", 1, "5000-5001", 5000},
                                           // RTCP is RTP + 1 whatever the second port says.
                                           PairCase{"AudioFirst", 0, "5002-5009", 5002},
                                           PairCase{"WithMode", 1, "5004-5005;mode=play", 5004},
                                           PairCase{"SinglePort", 0, "5010", 5010},
                                           PairCase{"LeadingBlank", 1, " 5012-5013", 5012}),
                         [](const auto& info) { return std::string(info.param.name); });

// Audio wins even though trackID=1 stands in the URL and trackID=0 only in a later, unrelated
// header. The answer's port 50001 and SSRC 3000000001 are the audio facts.
TEST(RtspRequestProcessorTest, SetupNamingBothTracksIsAudio) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    const auto outcome = processor.Process(
        "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nX-Note: trackID=0\r\nTransport: "
        "client_port=5000-5001\r\n\r\n");
    EXPECT_EQ(outcome.setUpTrack, RtspRequestProcessor::Track::Audio);
    EXPECT_NE(outcome.response.find(";server_port=50001-50001;ssrc=3000000001;"), std::string::npos);
    EXPECT_TRUE(processor.IsAudioTrackSetUp());
    EXPECT_FALSE(processor.IsVideoTrackSetUp());
}

TEST(RtspRequestProcessorTest, MalformedSetupRecordsNothing) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    // The port text "x" has no digits. The video flag must stay clear, or a later audio SETUP
    // would wrongly complete a pair.
    const auto outcome = processor.Process(SetupRequest(1, 4, "x"));
    EXPECT_EQ(outcome.setUpTrack, RtspRequestProcessor::Track::None);
    EXPECT_NE(outcome.malformedReason, nullptr);
    EXPECT_FALSE(processor.IsVideoTrackSetUp());
}

// Audio is set up in the first session and video in the second. Had BeginSession kept the audio
// flag, the last SETUP would give TracksSetUp instead of Handled.
TEST(RtspRequestProcessorTest, NewSessionForgetsHalfSetUpPair) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    processor.Process(SetupRequest(0, 4, "5000-5001"));
    processor.BeginSession(Facts(44100, 0x1210, false));
    EXPECT_EQ(processor.Process(SetupRequest(1, 4, "5000-5001")).result, Handled);
}

TEST(RtspRequestProcessorTest, RequestTextStopsAtEmptyLine) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    const auto outcome = processor.Process("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nbody");
    // The reported request leaves out the blank line and what follows it, as well as the line end
    // of the last header.
    EXPECT_EQ(outcome.request, "OPTIONS * RTSP/1.0\r\nCSeq: 1");
}

}  // namespace
