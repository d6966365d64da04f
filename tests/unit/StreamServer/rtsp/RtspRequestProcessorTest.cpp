/*
 * Feeds request texts to RtspRequestProcessor and checks its answers in two profiles, exact and
 * standard, which differ in SDP, session identifier, RTP-Info and the notation of SSRCs. Facts
 * describes a session, BeginSession hands it to a processor, and Process turns one request into an
 * answer, a result for the caller and the track set up. A processor keeps state between calls, so
 * SETUPs come before PLAY or PAUSE, and each case starts on a fresh one. InEachProfile runs a
 * check under both profiles; the tables use it with whole expected texts, the single tests cover
 * state, addresses and transports.
 */
#include "StreamServer/rtsp/RtspRequestProcessor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ends after the Server line, without the empty line, so a use appends its own headers and the
// closing CRLF. With kBadRequest, a bare CRLF right behind it means that the request's CSeq could
// not be read and is not repeated.
const std::string kStatus = "RTSP/1.0 200 OK\r\nServer: NUV RTSP SERVER\r\n";
const std::string kBadRequest = "RTSP/1.0 400 Bad Request\r\nServer: NUV RTSP SERVER\r\n";

// Copied into the facts when a case asks for parameter sets. The exact profile's SDP encodes all
// eight bytes of each, the standard one's leaves out the first four.
const uint8_t kSps[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1F};
const uint8_t kPps[] = {0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80};

// The exact profile's one identifier, and a standard-profile session's own.
constexpr const char* kExactSession = "4c7e9a2b6f1d3e8";
// One character longer than the exact profile's identifier, and neither contains the other, so an
// answer with the wrong one cannot match by chance.
constexpr const char* kStandardSession = "f00dcafe12345678";

// The text as it reads in the standard profile's session.
std::string InStandardSession(std::string text) {
    // Each search goes on from where the last replacement was put. That ends, because the new
    // identifier does not contain the old one. The texts change length by this, but no
    // Content-Length has to follow: the identifier stands in headers, not in a counted body.
    for (size_t at = text.find(kExactSession); at != std::string::npos; at = text.find(kExactSession, at)) {
        text.replace(at, std::strlen(kExactSession), kStandardSession);
    }
    return text;
}

// Sequence number first, then RTP time. The values differ between the tracks so that a swap shows.
// The standard profile announces them in RTP-Info, while the exact one says seq=0 and gives no
// time.
constexpr RtpStartPoint kAudioStart{1000, 5000};
constexpr RtpStartPoint kVideoStart{2000, 90000};

// Builds the facts of one session. The sample rate goes into the audio timeline as well as into
// the SDP, so the two agree by construction, and audioConfig is the number the SDP prints in hex
// after config=.
RtspRequestProcessor::SessionFacts Facts(uint32_t sampleRate, uint16_t audioConfig, bool parameterSets,
                                         RtspProfile profile = RtspProfile::Exact) {
    RtspRequestProcessor::SessionFacts facts;
    facts.clientIp = "192.168.1.20";
    facts.serverIp = "192.168.1.10";
    facts.serverPort = "8086";
    facts.profile = profile;
    // In the exact profile the identifier is left as the facts are born with it; the expected
    // answers below show that this is kExactSession.
    if (profile == RtspProfile::Standard) facts.sessionId = kStandardSession;
    facts.rtpVideoPort = 50000;
    // The standard profile's port pairs do not overlap: 50000-50001 and 50002-50003.
    facts.rtpAudioPort = profile == RtspProfile::Standard ? 50002 : 50001;
    // The timelines are shared pointers, so a test that keeps the facts can move a timeline on
    // after BeginSession and see the processor's next PLAY answer follow.
    facts.audioTimeline = std::make_shared<RtpTimeline>(sampleRate, kAudioStart);
    facts.videoTimeline = std::make_shared<RtpTimeline>(90000, kVideoStart);
    // Above the range of a signed 32-bit number, so a signed conversion would show as a minus
    // sign: the exact profile has to print 3000000001, the standard one the same value in hex,
    // B2D05E01.
    facts.audioInfo = {3000000001u, sampleRate, audioConfig};
    facts.videoInfo.ssrc = 123456;
    // Without parameter sets the lengths keep their defaults, and neither profile's SDP has a
    // sprop-parameter-sets entry.
    if (parameterSets) {
        std::memcpy(facts.videoInfo.sps, kSps, sizeof kSps);
        std::memcpy(facts.videoInfo.pps, kPps, sizeof kPps);
        facts.videoInfo.spsLength = sizeof kSps;
        facts.videoInfo.ppsLength = sizeof kPps;
    }
    return facts;
}

using SessionFacts = RtspRequestProcessor::SessionFacts;

// Runs check once per answer profile, each time on a fresh processor whose
// session began with facts(profile); standard tells the profile to check.
void InEachProfile(const std::function<SessionFacts(RtspProfile)>& facts,
                   const std::function<void(RtspRequestProcessor& processor, bool standard)>& check) {
    // A failed ASSERT inside check leaves that call alone, so the other profile is still run. The
    // trace is needed because both runs fail on the same source line.
    for (const RtspProfile profile : {RtspProfile::Exact, RtspProfile::Standard}) {
        const bool standard = profile == RtspProfile::Standard;
        SCOPED_TRACE(standard ? "standard profile" : "exact profile");
        RtspRequestProcessor processor;
        processor.BeginSession(facts(profile));
        check(processor, standard);
    }
}

// The facts most cases begin with.
SessionFacts PlainFacts(RtspProfile profile) { return Facts(44100, 0x1210, false, profile); }

// The o= line names the server, the c= line the client. Audio and video share payload type 96 in
// this profile and are told apart by their m= blocks alone; the standard profile gives audio 97.
std::string SdpHead(const std::string& audioType = "96") {
    return "v=0\r\n"
           "o=- 0 0 IN IP4 192.168.1.10\r\n"
           "s=Unnamed\r\n"
           "i=N/A\r\n"
           "c=IN IP4 192.168.1.20\r\n"
           "t=0 0\r\n"
           "a=recvonly\r\n"
           "m=audio 5004 RTP/AVP " +
           audioType + "\r\n";
}

// The standard profile names no direction for the session, sendonly for each medium.
const std::string kStandardSdpSession =
    "v=0\r\n"
    "o=- 0 0 IN IP4 192.168.1.10\r\n"
    "s=Unnamed\r\n"
    "i=N/A\r\n"
    "c=IN IP4 192.168.1.20\r\n"
    "t=0 0\r\n";

// Ends with the audio m= line, so the attributes a text adds next belong to audio, until its video
// m= line begins.
std::string StandardSdpHead() { return kStandardSdpSession + "m=audio 5004 RTP/AVP 97\r\n"; }

// Content-Length is counted from the body, so a case states only its SDP. The spelling Cseq,
// unlike CSeq in the other answers, and the exact profile's base without a scheme belong to the
// bytes compared; correcting either would fail the cases.
std::string Describe(const std::string& cseq, const std::string& sdp, const std::string& base = "192.168.1.10:8086/") {
    return "RTSP/1.0 200 OK\r\nServer: NUV RTSP SERVER\r\nCseq: " + cseq +
           "\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\nContent-Base: " + base +
           "\r\nContent-Type: application/sdp\r\n\r\n" + sdp;
}

// Differs from the exact answer just in the base, which is a full URL here: a client can resolve
// trackID=0 against it.
std::string StandardDescribe(const std::string& cseq, const std::string& sdp) {
    return Describe(cseq, sdp, "rtsp://192.168.1.10:8086/");
}

// The exact rtpmap gives no channel count, although config 1210 means two channels; this profile
// writes mono and stereo alike.
const std::string kSdp44100NoSets = SdpHead() +
                                    "a=rtpmap:96 mpeg4-generic/44100\r\n"
                                    "a=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1210; "
                                    "SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\n"
                                    "a=control:trackID=0\r\n"
                                    "m=video 5006 RTP/AVP 96\r\n"
                                    "a=rtpmap:96 H264/90000\r\n"
                                    "a=fmtp:96 packetization-mode=1; profile-level-id=42c03c;\r\n"
                                    "a=control:trackID=1\r\n";

// Config 0x0990 is printed as 990, in hex without a leading zero. profile-level-id stays 42c03c
// even now that an SPS is at hand, where the standard profile takes 42c01f from the SPS itself.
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

// Config 1210: AAC-LC, 44100 Hz, two channels.
const std::string kStandardSdp44100NoSets = StandardSdpHead() +
                                            "a=rtpmap:97 mpeg4-generic/44100/2\r\n"
                                            "a=fmtp:97 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1210; "
                                            "SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\n"
                                            "a=control:trackID=0\r\n"
                                            "a=sendonly\r\n"
                                            "m=video 5006 RTP/AVP 96\r\n"
                                            "a=rtpmap:96 H264/90000\r\n"
                                            "a=fmtp:96 packetization-mode=1\r\n"
                                            "a=control:trackID=1\r\n"
                                            "a=sendonly\r\n";

// A server that streams one medium describes only that one.
const std::string kStandardSdpVideoOnly = kStandardSdpSession +
                                          "m=video 5006 RTP/AVP 96\r\n"
                                          "a=rtpmap:96 H264/90000\r\n"
                                          "a=fmtp:96 packetization-mode=1\r\n"
                                          "a=control:trackID=1\r\n"
                                          "a=sendonly\r\n";
// A lone medium keeps the name and number it has beside the other: audio stays trackID=0 with
// payload type 97, as video alone stays trackID=1 with 96. A client's SETUP URLs therefore do not
// depend on what is streamed.
const std::string kStandardSdpAudioOnly = StandardSdpHead() +
                                          "a=rtpmap:97 mpeg4-generic/44100/2\r\n"
                                          "a=fmtp:97 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1210; "
                                          "SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\n"
                                          "a=control:trackID=0\r\n"
                                          "a=sendonly\r\n";

// Config 1188: 48000 Hz, one channel, which an rtpmap without a count means.
const std::string kSdp48000Mono = SdpHead() +
                                  "a=rtpmap:96 mpeg4-generic/48000\r\n"
                                  "a=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1188; "
                                  "SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\n"
                                  "a=control:trackID=0\r\n"
                                  "m=video 5006 RTP/AVP 96\r\n"
                                  "a=rtpmap:96 H264/90000\r\n"
                                  "a=fmtp:96 packetization-mode=1; profile-level-id=42c03c;\r\n"
                                  "a=control:trackID=1\r\n";
// The standard rtpmap ends in /2 for two channels and has no count for one; this text holds the
// second form, at the same 48000 Hz as the stereo text with parameter sets.
const std::string kStandardSdp48000Mono = StandardSdpHead() +
                                          "a=rtpmap:97 mpeg4-generic/48000\r\n"
                                          "a=fmtp:97 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=1188; "
                                          "SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\n"
                                          "a=control:trackID=0\r\n"
                                          "a=sendonly\r\n"
                                          "m=video 5006 RTP/AVP 96\r\n"
                                          "a=rtpmap:96 H264/90000\r\n"
                                          "a=fmtp:96 packetization-mode=1\r\n"
                                          "a=control:trackID=1\r\n"
                                          "a=sendonly\r\n";

// profile-level-id from the SPS bytes 42 C0 1F; the sets without start codes.
const std::string kStandardSdp48000WithSets =
    StandardSdpHead() +
    "a=rtpmap:97 mpeg4-generic/48000/2\r\n"
    "a=fmtp:97 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=990; "
    "SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\n"
    "a=control:trackID=0\r\n"
    "a=sendonly\r\n"
    "m=video 5006 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1; profile-level-id=42c01f; sprop-parameter-sets=Z0LAHw==,aM48gA==\r\n"
    "a=control:trackID=1\r\n"
    "a=sendonly\r\n";

// server_port repeats 50000, since this profile uses one port for the track's RTP and its reports.
// The SSRC is written in decimal.
const std::string kVideoSetupAnswer =
    kStatus +
    "CSeq: 4\r\nContent-Length: 0\r\n"
    "Transport: RTP/AVP/UDP;unicast;destination=192.168.1.20;client_port=5000-5001;server_port=50000-50000;"
    "ssrc=123456;mode=play\r\n"
    "Session: 4c7e9a2b6f1d3e8\r\nCache-Control: no-cache\r\n\r\n";

// The same track in the standard profile: a real port pair, 50000-50001, and the SSRC as eight hex
// digits. 123456 is 0x1E240, so this value also shows the padding with zeros to 0001E240.
const std::string kStandardVideoSetupAnswer =
    kStatus +
    "CSeq: 4\r\nContent-Length: 0\r\n"
    "Transport: RTP/AVP/UDP;unicast;destination=192.168.1.20;client_port=5000-5001;server_port=50000-50001;"
    "ssrc=0001E240;mode=play\r\n"
    "Session: f00dcafe12345678\r\nCache-Control: no-cache\r\n\r\n";

// The numbers are those of kAudioStart and kVideoStart, since no frame has been sent yet. The
// header is spelled Content-length here but Content-Length in the SETUP answers; header names have
// no case for a client, but for this comparison they do.
const std::string kStandardPlayAnswer = kStatus +
                                        "CSeq: 6\r\nContent-length: 0\r\n"
                                        "RTP-Info: url=rtsp://192.168.1.10:8086/trackID=0;seq=1000;rtptime=5000,"
                                        "url=rtsp://192.168.1.10:8086/trackID=1;seq=2000;rtptime=90000\r\n"
                                        "Session: f00dcafe12345678\r\n\r\n";

// The exact profile announces seq=0 for both tracks and no rtptime, although its timelines begin
// at the same points as the standard one's.
const std::string kPlayAnswer = kStatus +
                                "CSeq: 6\r\nContent-length: 0\r\n"
                                "RTP-Info: url=rtsp://192.168.1.10:8086/trackID=0;seq=0,"
                                "url=rtsp://192.168.1.10:8086/trackID=1;seq=0\r\n"
                                "Session: 4c7e9a2b6f1d3e8\r\n\r\n";

// Here Public is a header and the body is empty. The exact profile's answer instead carries its
// Public line as a body of 44 bytes after the empty line, with fewer methods in it.
const std::string kStandardOptions =
    kStatus +
    "CSeq: 2\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n"
    "Content-Length: 0\r\n\r\n";
// Written with the exact profile's identifier. Expected texts that use it pass through
// InStandardSession before they are compared in the standard profile.
const std::string kSessionLine = "Session: 4c7e9a2b6f1d3e8\r\n";

// clientPort goes in as it is, so a case can add further transport parameters behind the numbers,
// as in 5000-5001;mode=play, or send no number at all, as in x.
std::string SetupRequest(int track, int cseq, const std::string& clientPort) {
    return "SETUP rtsp://192.168.1.10:8086/trackID=" + std::to_string(track) +
           " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
           "\r\nTransport: RTP/AVP/UDP;unicast;client_port=" + clientPort + "\r\n\r\n";
}

// An answer of the new kinds: status line, Server line, CSeq line when read, extra headers, empty line.
std::string Status(const std::string& status, const std::string& cseq = "", const std::string& extra = "") {
    return "RTSP/1.0 " + status + "\r\nServer: NUV RTSP SERVER\r\n" + (cseq.empty() ? "" : "CSeq: " + cseq + "\r\n") +
           extra + "\r\n";
}

// Over TCP the answer names channels in place of destination, client_port and server_port. The
// SSRC is a parameter because its notation depends on the profile: 123456 in one, 0001E240 in the
// other.
std::string TcpSetupAnswer(const std::string& channels, const std::string& ssrc) {
    return kStatus + "CSeq: 4\r\nContent-Length: 0\r\nTransport: RTP/AVP/TCP;unicast;interleaved=" + channels +
           ";ssrc=" + ssrc + ";mode=play\r\n" + kSessionLine + "Cache-Control: no-cache\r\n\r\n";
}

// One row, answered in both profiles; standardResponse empty: the same bytes as exact.
struct GoldenCase {
    const char* name;
    std::string request;
    std::string response;
    // The same in both profiles: they may word an answer differently, but what the caller has to
    // do next may not differ in this table.
    RtspRequestResult result;
    std::string standardResponse = "";
    // From here on the fields feed Facts and the setup before the request. Their defaults suit the
    // majority of rows, and rows without field names depend on the order of the fields.
    uint32_t sampleRate = 44100;
    uint16_t audioConfig = 0x1210;
    bool parameterSets = false;
    // Both tracks are set up first (PLAY and PAUSE need that).
    bool afterSetup = false;
    // The tracks the server streams.
    bool audioOffered = true;
    bool videoOffered = true;
};

class RtspRequestProcessorGoldenTest : public ::testing::TestWithParam<GoldenCase> {};

// Whole answers are compared, so a changed blank, header order or letter case already fails a row.
// That is intended for the exact profile, whose bytes are fixed.
TEST_P(RtspRequestProcessorGoldenTest, AnswersExactlyInBothProfiles) {
    const GoldenCase& c = GetParam();
    // Called once per profile, since ports, identifier and timelines have to be made for the
    // profile that is being run.
    const auto factsOf = [&](RtspProfile profile) {
        SessionFacts facts = Facts(c.sampleRate, c.audioConfig, c.parameterSets, profile);
        facts.audioOffered = c.audioOffered;
        facts.videoOffered = c.videoOffered;
        return facts;
    };
    InEachProfile(factsOf, [&](RtspRequestProcessor& processor, bool standard) {
        // The answers to these SETUPs are covered by other rows. The second must complete the
        // pair, though: otherwise a PLAY or PAUSE row would be answered 455 and point at the wrong
        // cause.
        if (c.afterSetup) {
            processor.Process(SetupRequest(0, 1, "5000-5001"));
            ASSERT_EQ(processor.Process(SetupRequest(1, 2, "5002-5003")).result, TracksSetUp);
        }
        // A standard-profile client names its own session where the exact one's is named.
        const auto outcome = processor.Process(standard ? InStandardSession(c.request) : c.request);
        // The standard text is found in two steps: an empty standardResponse falls back to
        // response, and then the identifier is swapped. Teardown takes the fallback; GetParameter
        // takes it too and needs the swap, because its answer has a Session line.
        EXPECT_EQ(
            outcome.response,
            standard ? InStandardSession(c.standardResponse.empty() ? c.response : c.standardResponse) : c.response);
        EXPECT_EQ(outcome.result, c.result);
    });
}

const char* kDescribe3 = "DESCRIBE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nAccept: application/sdp\r\nCSeq: 3\r\n\r\n";
const char* kVideoSetup4 =
    "SETUP rtsp://192.168.1.10:8086/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n"
    "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n\r\n";
// Ends right after its last parameter, without CRLF or empty line, so the Transport value has to
// be read up to the end of the text.
const char* kAudioSetupWithMode =
    "SETUP rtsp://192.168.1.10:8086/trackID=0 RTSP/1.0\r\nCSeq: 5\r\n"
    "Transport: RTP/AVP/UDP;unicast;client_port=6000-6001;mode=play";
// Also expected when the server streams video only, because the exact profile sets up a track
// whether or not it is offered; the standard profile answers 404 there.
const std::string kAudioSetupAnswer = kStatus +
                                      "CSeq: 5\r\nContent-Length: 0\r\n"
                                      "Transport: RTP/AVP/UDP;unicast;destination=192.168.1.20;client_port=6000-6001;"
                                      "server_port=50001-50001;ssrc=3000000001;mode=play\r\n"
                                      "Session: 4c7e9a2b6f1d3e8\r\nCache-Control: no-cache\r\n\r\n";

// Its exact answer is checked twice: as text in the table and by its length in
// OptionsAnswerIs117Bytes.
const char* kOptions = "OPTIONS rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: Lavf59.27.100\r\n\r\n";

// An unreadable CSeq gives 400 without a CSeq line, other broken heads give 400 with it. A SETUP
// gets 400 when its ports or channels are unusable, 461 when the transport is not served or has no
// client_port. A single channel means the next one for RTCP: interleaved=7 is answered 7-8, while
// 255 is refused, as 256 does not fit a one-byte channel. ZeroByte passes its length, 38, because
// a plain literal would end at the zero byte and leave a well-formed request.
INSTANTIATE_TEST_SUITE_P(
    Requests, RtspRequestProcessorGoldenTest,
    ::testing::Values(
        GoldenCase{"Options", kOptions,
                   kStatus + "CSeq: 2\r\nContent-Length: 44\r\n\r\nPublic: DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE\r\n",
                   Handled, kStandardOptions},
        GoldenCase{"DescribeWithoutParameterSets", kDescribe3, Describe("3", kSdp44100NoSets), Handled,
                   StandardDescribe("3", kStandardSdp44100NoSets)},
        GoldenCase{"DescribeWithParameterSets", kDescribe3, Describe("3", kSdp48000WithSets), Handled,
                   StandardDescribe("3", kStandardSdp48000WithSets), 48000, 0x0990, true},
        GoldenCase{"DescribeMono", kDescribe3, Describe("3", kSdp48000Mono), Handled,
                   StandardDescribe("3", kStandardSdp48000Mono), 48000, 0x1188},
        // A server that streams one medium: the exact profile still names both
        // tracks; the standard one describes the streamed track alone and
        // answers a SETUP of the other as of a track it does not have.
        GoldenCase{.name = "DescribeVideoOnlyServer",
                   .request = kDescribe3,
                   .response = Describe("3", kSdp44100NoSets),
                   .result = Handled,
                   .standardResponse = StandardDescribe("3", kStandardSdpVideoOnly),
                   .audioOffered = false},
        GoldenCase{.name = "DescribeAudioOnlyServer",
                   .request = kDescribe3,
                   .response = Describe("3", kSdp44100NoSets),
                   .result = Handled,
                   .standardResponse = StandardDescribe("3", kStandardSdpAudioOnly),
                   .videoOffered = false},
        GoldenCase{.name = "SetupAudioOfVideoOnlyServer",
                   .request = kAudioSetupWithMode,
                   .response = kAudioSetupAnswer,
                   .result = Handled,
                   .standardResponse = Status("404 Not Found", "5"),
                   .audioOffered = false},
        GoldenCase{.name = "SetupVideoOfAudioOnlyServer",
                   .request = kVideoSetup4,
                   .response = kVideoSetupAnswer,
                   .result = Handled,
                   .standardResponse = Status("404 Not Found", "4"),
                   .videoOffered = false},
        // The streamed track is set up as on a server of both.
        GoldenCase{.name = "SetupVideoOfVideoOnlyServer",
                   .request = kVideoSetup4,
                   .response = kVideoSetupAnswer,
                   .result = Handled,
                   .standardResponse = kStandardVideoSetupAnswer,
                   .audioOffered = false},
        GoldenCase{"SetupVideo", kVideoSetup4, kVideoSetupAnswer, Handled, kStandardVideoSetupAnswer},
        // The ports are answered as numbers; the rest of the client's text is not repeated.
        GoldenCase{"SetupAudioWithMode", kAudioSetupWithMode, kAudioSetupAnswer, Handled,
                   kStatus + "CSeq: 5\r\nContent-Length: 0\r\n"
                             "Transport: RTP/AVP/UDP;unicast;destination=192.168.1.20;client_port=6000-6001;"
                             "server_port=50002-50003;ssrc=B2D05E01;mode=play\r\n"
                             "Session: f00dcafe12345678\r\nCache-Control: no-cache\r\n\r\n"},
        GoldenCase{"Play",
                   "PLAY rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 6\r\nSession: 4c7e9a2b6f1d3e8\r\n"
                   "Range: npt=0.000-\r\n\r\n",
                   kPlayAnswer, PlayReceived, kStandardPlayAnswer, 44100, 0x1210, false, true},
        GoldenCase{"Pause", "PAUSE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 7\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n",
                   kStatus + "CSeq: 7\r\nContent-length: 0\r\n\r\n", PauseReceived, "", 44100, 0x1210, false, true},
        GoldenCase{"Teardown",
                   "TEARDOWN rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 8\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n",
                   kStatus + "CSeq: 8\r\nContent-length: 0\r\n\r\n", TeardownReceived},
        GoldenCase{"CSeqAtEndOfText", "PAUSE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 12",
                   kStatus + "CSeq: 12\r\nContent-length: 0\r\n\r\n", PauseReceived, "", 44100, 0x1210, false, true},
        // The method is the request line's first word, exactly.
        GoldenCase{"PlayInsideTeardownUrl", "TEARDOWN rtsp://192.168.1.10:8086/PLAYLIST RTSP/1.0\r\nCSeq: 6\r\n\r\n",
                   kStatus + "CSeq: 6\r\nContent-length: 0\r\n\r\n", TeardownReceived},
        GoldenCase{"LowerCaseMethod", "teardown * RTSP/1.0\r\ncseq: 6\r\n\r\n", Status("501 Not Implemented", "6"),
                   Handled},
        GoldenCase{"CSeqInLowerCase", "TEARDOWN * RTSP/1.0\r\ncseq:  6 \r\n\r\n",
                   kStatus + "CSeq: 6\r\nContent-length: 0\r\n\r\n", TeardownReceived},
        // Keep-alives.
        GoldenCase{"GetParameter",
                   "GET_PARAMETER rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 9\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n",
                   Status("200 OK", "9", kSessionLine), Handled},
        GoldenCase{"SetParameterWithBody",
                   "SET_PARAMETER rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 10\r\n\r\n"
                   "x: 1\r\ny: 2",
                   Status("200 OK", "9", kSessionLine), Handled},
        // 501 for every other method, in any case.
        GoldenCase{"Announce", "ANNOUNCE rtsp://h/ RTSP/1.0\r\nCSeq: 3\r\n\r\n", Status("501 Not Implemented", "3"),
                   Handled},
        GoldenCase{"Record", "RECORD rtsp://h/ RTSP/1.0\r\nCSeq: 3\r\n\r\n", Status("501 Not Implemented", "3"),
                   Handled},
        GoldenCase{"LowerCaseOptions", "options rtsp://h/ RTSP/1.0\r\nCSeq: 3\r\n\r\n",
                   Status("501 Not Implemented", "3"), Handled},
        GoldenCase{"HttpGet", "GET / HTTP/1.1\r\nCSeq: 3\r\n\r\n", Status("505 RTSP Version Not Supported", "3"),
                   Handled},
        GoldenCase{"Version2", "OPTIONS * RTSP/2.0\r\nCSeq: 3\r\n\r\n", Status("505 RTSP Version Not Supported", "3"),
                   Handled},
        // The track is the URL's last segment, exactly.
        GoldenCase{"SetupNamingNoTrack",
                   "SETUP rtsp://192.168.1.10:8086/track2 RTSP/1.0\r\nCSeq: 4\r\n"
                   "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n\r\n",
                   Status("404 Not Found", "4"), Handled},
        GoldenCase{"SetupTrackTen", SetupRequest(10, 4, "5000-5001"), Status("404 Not Found", "4"), Handled},
        GoldenCase{"SetupTrackInsideSegment",
                   "SETUP rtsp://h/xtrackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=5000-5001\r\n\r\n",
                   Status("404 Not Found", "4"), Handled},
        // State: PLAY and PAUSE need both tracks.
        GoldenCase{"PlayBeforeSetup", "PLAY rtsp://h/ RTSP/1.0\r\nCSeq: 6\r\n\r\n",
                   Status("455 Method Not Valid in This State", "6"), Handled},
        GoldenCase{"PauseBeforeSetup", "PAUSE rtsp://h/ RTSP/1.0\r\nCSeq: 6\r\n\r\n",
                   Status("455 Method Not Valid in This State", "6"), Handled},
        // Transports the server does not serve.
        // RTP over the RTSP connection: the client's channels, or the server's when it names none.
        GoldenCase{
            "SetupTcpInterleaved",
            "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;unicast;interleaved=4-5\r\n\r\n",
            TcpSetupAnswer("4-5", "123456"), Handled, TcpSetupAnswer("4-5", "0001E240")},
        GoldenCase{"SetupTcpOneChannel",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;interleaved=7\r\n\r\n",
                   TcpSetupAnswer("7-8", "123456"), Handled, TcpSetupAnswer("7-8", "0001E240")},
        GoldenCase{"SetupTcpServerChannels",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;unicast\r\n\r\n",
                   TcpSetupAnswer("2-3", "123456"), Handled, TcpSetupAnswer("2-3", "0001E240")},
        GoldenCase{"SetupTcpBadChannels",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;interleaved=255\r\n\r\n",
                   Status("400 Bad Request", "4"), Handled},
        // One channel for both RTP and RTCP: reports would be read as media.
        GoldenCase{"SetupTcpSameChannelTwice",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;interleaved=2-2\r\n\r\n",
                   Status("400 Bad Request", "4"), Handled},
        // A bare LF inside a header that nothing else reads: only the line check sees it.
        GoldenCase{"BareLineFeedInAHeader", "OPTIONS * RTSP/1.0\r\nCSeq: 4\r\nUser-Agent: a\nX-Injected: b\r\n\r\n",
                   Status("400 Bad Request", "4"), Handled},
        GoldenCase{"SetupTcpMulticast",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;multicast\r\n\r\n",
                   Status("461 Unsupported Transport", "4"), Handled},
        GoldenCase{"SetupMulticast",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: "
                   "RTP/AVP;multicast;client_port=5000-5001\r\n\r\n",
                   Status("461 Unsupported Transport", "4"), Handled},
        GoldenCase{"SetupWithoutClientPort",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;unicast\r\n\r\n",
                   Status("461 Unsupported Transport", "4"), Handled},
        GoldenCase{"SetupWithoutTransport", "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n\r\n",
                   Status("461 Unsupported Transport", "4"), Handled},
        // Malformed requests: 400, the session goes on.
        GoldenCase{"Empty", "", kBadRequest + "\r\n", Handled},
        GoldenCase{"ShorterThanFive", "PLAY", kBadRequest + "\r\n", Handled},
        GoldenCase{"NoCSeq", "PLAY rtsp://192.168.1.10:8086/ RTSP/1.0\r\nSession: 1\r\n\r\n", kBadRequest + "\r\n",
                   Handled},
        GoldenCase{"CSeqNotDecimal", "PLAY rtsp://h/ RTSP/1.0\r\nCSeq: 1a\r\n\r\n", kBadRequest + "\r\n", Handled},
        GoldenCase{"EndsAfterCSeqColon", "OPTIONS * RTSP/1.0\r\nCSeq:", kBadRequest + "\r\n", Handled},
        GoldenCase{"EmptyCSeqValue", "OPTIONS * RTSP/1.0\r\nCSeq: \r\n\r\n", kBadRequest + "\r\n", Handled},
        GoldenCase{"UnknownMethodWithoutCSeq", "GET_PARAMETER * RTSP/1.0\r\n\r\n", kBadRequest + "\r\n", Handled},
        GoldenCase{"TwoBlanksInRequestLine", "OPTIONS  * RTSP/1.0\r\nCSeq: 3\r\n\r\n", kBadRequest + "CSeq: 3\r\n\r\n",
                   Handled},
        GoldenCase{"HeaderWithoutColon", "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\nnonsense\r\n\r\n",
                   kBadRequest + "CSeq: 3\r\n\r\n", Handled},
        GoldenCase{"ZeroByte", std::string("PAUSE * RTSP/1.0\r\nCSeq: 3\0TEARDOWN\r\n\r\n", 38), kBadRequest + "\r\n",
                   Handled},
        // A bare LF or CR would end a repeated value's line early: refused, nothing repeated.
        GoldenCase{"InjectionByBareLf",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n"
                   "Transport: RTP/AVP;unicast;client_port=5000-5001\nX-Injected: yes\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"InjectionByBareCr",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\n"
                   "Transport: RTP/AVP;unicast;client_port=5000-5001\rX-Injected: yes\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupClientPortNotDecimal",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=abc\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupClientPortEmpty",
                   "SETUP rtsp://h/trackID=0 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupClientPortAbove16Bits",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=70000-70001\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupClientPortZero",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=0-1\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupClientPortTrailingText",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP;client_port=5000-5001x\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled},
        GoldenCase{"SetupHugeClientPort",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: "
                   "RTP/AVP;client_port=99999999999999999999\r\n\r\n",
                   kBadRequest + "CSeq: 4\r\n\r\n", Handled}),
    [](const auto& info) { return std::string(info.param.name); });

// A client that sets up one track of the two (RFC 2326 allows a subset of an
// aggregate): the exact profile keeps its 455, the standard one plays that
// track and names only it in RTP-Info.
struct SubsetCase {
    const char* name;
    std::string setup;  // the one SETUP, CSeq 4
    std::string request;
    // Only the standard answer is kept in the row; the exact one is the same 455 for all of them.
    std::string standardResponse;
    RtspRequestResult standardResult;
};

class RtspRequestProcessorSubsetTest : public ::testing::TestWithParam<SubsetCase> {};

TEST_P(RtspRequestProcessorSubsetTest, OnlyTheStandardProfilePlaysOneTrack) {
    const SubsetCase& c = GetParam();
    InEachProfile(PlainFacts, [&](RtspRequestProcessor& processor, bool standard) {
        const auto setup = processor.Process(c.setup);
        // Both profiles accept the single SETUP, and neither may report TracksSetUp for it; they
        // part at the request that follows. ASSERT, because after a refused SETUP a 455 would
        // prove nothing.
        ASSERT_NE(setup.setUpTrack, RtspRequestProcessor::Track::None);
        EXPECT_EQ(setup.result, Handled) << "one track is no pair";
        // The rows name the exact profile's identifier, so the standard run needs the swap;
        // without it the request would be refused with 454 for naming another session.
        const auto outcome = processor.Process(standard ? InStandardSession(c.request) : c.request);
        EXPECT_EQ(outcome.response, standard ? c.standardResponse : Status("455 Method Not Valid in This State", "6"));
        EXPECT_EQ(outcome.result, standard ? c.standardResult : Handled);
    });
}

const char* kPlay6 = "PLAY rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 6\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n";
const char* kPause6 = "PAUSE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 6\r\nSession: 4c7e9a2b6f1d3e8\r\n\r\n";

// Expected of the standard profile alone, hence the swapped Session line. rtpInfo is a single url=
// entry, as an entry for a track that was not set up would promise media that does not come.
std::string PlayAnswerNaming(const std::string& rtpInfo) {
    return kStatus + "CSeq: 6\r\nContent-length: 0\r\nRTP-Info: " + rtpInfo + "\r\n" + InStandardSession(kSessionLine) +
           "\r\n";
}

// PAUSE needs no PLAY before it: one track set up is enough for it to be reported. The transport
// makes no difference to PLAY either, as video over UDP and over TCP announces the same start
// point, 2000 and 90000.
INSTANTIATE_TEST_SUITE_P(
    OneTrack, RtspRequestProcessorSubsetTest,
    ::testing::Values(
        SubsetCase{"AudioOverUdpPlays", SetupRequest(0, 4, "5000-5001"), kPlay6,
                   PlayAnswerNaming("url=rtsp://192.168.1.10:8086/trackID=0;seq=1000;rtptime=5000"), PlayReceived},
        SubsetCase{"VideoOverUdpPlays", SetupRequest(1, 4, "5000-5001"), kPlay6,
                   PlayAnswerNaming("url=rtsp://192.168.1.10:8086/trackID=1;seq=2000;rtptime=90000"), PlayReceived},
        SubsetCase{"VideoOverTcpPlays",
                   "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
                   kPlay6, PlayAnswerNaming("url=rtsp://192.168.1.10:8086/trackID=1;seq=2000;rtptime=90000"),
                   PlayReceived},
        SubsetCase{"AudioPauses", SetupRequest(0, 4, "5000-5001"), kPause6,
                   kStatus + "CSeq: 6\r\nContent-length: 0\r\n\r\n", PauseReceived},
        SubsetCase{"VideoPauses", SetupRequest(1, 4, "5000-5001"), kPause6,
                   kStatus + "CSeq: 6\r\nContent-length: 0\r\n\r\n", PauseReceived}),
    [](const auto& info) { return std::string(info.param.name); });

// Every request that names a session must name this one in the standard
// profile (RFC 2326: 454); the exact profile never reads the header.
struct SessionCase {
    const char* name;
    std::string request;  // CSeq 9, after two SETUPs
    // The exact profile's answer is checked only for its 200 status, so the row has no text for
    // it.
    std::string standardResponse;
    RtspRequestResult standardResult;
};

class RtspRequestProcessorSessionTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(RtspRequestProcessorSessionTest, StandardProfileServesOnlyItsOwnSession) {
    const SessionCase& c = GetParam();
    InEachProfile(PlainFacts, [&](RtspRequestProcessor& processor, bool standard) {
        // These SETUPs have no Session header and are served in both profiles: the check concerns
        // requests that name a session, not those that leave it out.
        processor.Process(SetupRequest(0, 1, "5000-5001"));
        ASSERT_EQ(processor.Process(SetupRequest(1, 2, "5002-5003")).result, TracksSetUp);
        const auto outcome = processor.Process(c.request);
        if (standard) {
            EXPECT_EQ(outcome.response, c.standardResponse);
            EXPECT_EQ(outcome.result, c.standardResult);
        } else {
            // Only the start is compared, because the rows use different methods and their answers
            // differ after the status line.
            EXPECT_EQ(outcome.response.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << outcome.response;
        }
        // A refused request changed nothing: the session's own PLAY plays.
        const auto play = processor.Process(std::string("PLAY * RTSP/1.0\r\nCSeq: 10\r\nSession: ") +
                                            (standard ? kStandardSession : kExactSession) + "\r\n\r\n");
        // In the exact run the row's request was served, a TEARDOWN or a further SETUP among them,
        // and PLAY still has to be received. The processor reports a TEARDOWN through its result
        // and does not drop the tracks by itself.
        EXPECT_EQ(play.result, PlayReceived);
    });
}

// The session text goes in as it is, so a row can leave it empty or put parameters behind a
// semicolon. An extra header has to bring its own CRLF, since the empty line follows directly.
std::string Naming(const std::string& method, const std::string& session, const std::string& extra = "") {
    return method + " rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 9\r\nSession: " + session + "\r\n" + extra + "\r\n";
}

// A refusal repeats the CSeq and has no Session line. The rows pair it with Handled, so even a
// refused TEARDOWN leaves the connection running.
const std::string kNotFound9 = Status("454 Session Not Found", "9");

// What follows a semicolon is not part of the identifier: f00dcafe12345678;timeout=60 names the
// own session. f00dcafe1234567 lacks the last character and F00DCAFE12345678 differs in case, so
// both name others. An empty value is refused as well, unlike a missing header. OPTIONS and the
// keep-alives are checked like the methods that change something.
INSTANTIATE_TEST_SUITE_P(
    Sessions, RtspRequestProcessorSessionTest,
    ::testing::Values(
        SessionCase{"PlayOfAnother", Naming("PLAY", "deadbeefdeadbeef"), kNotFound9, Handled},
        SessionCase{"PlayOfTheExactProfilesId", Naming("PLAY", kExactSession), kNotFound9, Handled},
        SessionCase{"PauseOfAnother", Naming("PAUSE", "deadbeefdeadbeef"), kNotFound9, Handled},
        SessionCase{"TeardownOfAnotherEndsNothing", Naming("TEARDOWN", "deadbeefdeadbeef"), kNotFound9, Handled},
        SessionCase{"KeepAliveOfAnother", Naming("GET_PARAMETER", "1"), kNotFound9, Handled},
        SessionCase{"SetParameterOfAnother", Naming("SET_PARAMETER", "1"), kNotFound9, Handled},
        SessionCase{"OptionsOfAnother", Naming("OPTIONS", "1"), kNotFound9, Handled},
        SessionCase{"SetupOfAnother",
                    "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 9\r\nSession: 1\r\n"
                    "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
                    kNotFound9, Handled},
        // The identifier is opaque: compared exactly, case included.
        SessionCase{"OtherCase", Naming("PLAY", "F00DCAFE12345678"), kNotFound9, Handled},
        SessionCase{"Prefix", Naming("PLAY", "f00dcafe1234567"), kNotFound9, Handled},
        SessionCase{"Empty", Naming("PLAY", ""), kNotFound9, Handled},
        // Its own session, with parameters after the identifier.
        SessionCase{"OwnWithTimeout", Naming("GET_PARAMETER", std::string(kStandardSession) + ";timeout=60"),
                    Status("200 OK", "9", "Session: f00dcafe12345678\r\n"), Handled},
        SessionCase{"OwnKeepAlive", Naming("GET_PARAMETER", kStandardSession),
                    Status("200 OK", "9", "Session: f00dcafe12345678\r\n"), Handled}),
    [](const auto& info) { return std::string(info.param.name); });

// An IPv6 connection: URLs bracket the server's address (its zone's "%" as
// "%25"), SDP says IP6 and leaves zones out, and the track's RTP goes to the
// peer's IPv6 address.
TEST(RtspRequestProcessorTest, Ipv6SessionNamesItsAddressesAsEachPlaceWrites) {
    // The parts are looked for in the joined answers, so a part may come from any of them. In the
    // link-local case the zone stays in URLs, where %lo becomes %25lo, and is gone from the o=, c=
    // and destination= values.
    const struct {
        const char* name;
        const char* serverIp;
        const char* clientIp;
        std::vector<std::string> exactParts;
        std::vector<std::string> standardParts;
    } cases[] = {
        {"loopback",
         "::1",
         "::1",
         {"Content-Base: [::1]:8086/\r\n", "o=- 0 0 IN IP6 ::1\r\n", "c=IN IP6 ::1\r\n", "destination=::1;",
          "RTP-Info: url=rtsp://[::1]:8086/trackID=0;seq=0,url=rtsp://[::1]:8086/trackID=1;seq=0\r\n"},
         {"Content-Base: rtsp://[::1]:8086/\r\n", "o=- 0 0 IN IP6 ::1\r\n", "c=IN IP6 ::1\r\n", "destination=::1;",
          "RTP-Info: url=rtsp://[::1]:8086/trackID=0;seq=1000;rtptime=5000,url=rtsp://[::1]:8086/trackID=1;"}},
        {"link-local",
         "fe80::1%lo",
         "fe80::2%lo",
         {"Content-Base: [fe80::1%25lo]:8086/\r\n", "o=- 0 0 IN IP6 fe80::1\r\n", "c=IN IP6 fe80::2\r\n",
          "destination=fe80::2;"},
         {"Content-Base: rtsp://[fe80::1%25lo]:8086/\r\n", "url=rtsp://[fe80::1%25lo]:8086/trackID=1;"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto factsOf = [&](RtspProfile profile) {
            // Only the two addresses change; ports, identifier and start points stay those of the
            // IPv4 cases, so differences in the answers come from the addresses.
            SessionFacts facts = PlainFacts(profile);
            facts.serverIp = c.serverIp;
            facts.clientIp = c.clientIp;
            return facts;
        };
        InEachProfile(factsOf, [&](RtspRequestProcessor& processor, bool standard) {
            // One string collects all four answers: DESCRIBE brings Content-Base and the SDP, the
            // SETUPs the destination, PLAY the URLs of RTP-Info. The order matters, as PLAY is
            // served only after both SETUPs.
            std::string answers = processor.Process("DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 1\r\n\r\n").response;
            const auto setup = processor.Process(SetupRequest(0, 2, "5000-5001"));
            answers += setup.response + processor.Process(SetupRequest(1, 3, "5002-5003")).response;
            answers += processor.Process("PLAY * RTSP/1.0\r\nCSeq: 4\r\n\r\n").response;
            for (const std::string& part : standard ? c.standardParts : c.exactParts) {
                EXPECT_NE(answers.find(part), std::string::npos) << part << "\n" << answers;
            }
            // Guards against a line that still says IPv4 beside the right one, which the search
            // for parts would not notice.
            EXPECT_EQ(answers.find("IN IP4"), std::string::npos) << answers;
            EXPECT_EQ(setup.rtpAddress.Family(), AF_INET6);
            // The client asked for 5000-5001, and the ports have to come out the same on IPv6 as
            // on IPv4.
            EXPECT_EQ(setup.rtpAddress.Port(), 5000);
            EXPECT_EQ(setup.rtcpAddress.Port(), 5001);
        });
    }
}

// Before any SETUP the session exists already: naming another one is refused
// and sets nothing up.
TEST(RtspRequestProcessorTest, FirstSetupNamingAnotherSessionIsRefused) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false, RtspProfile::Standard));
    // The identifier named is the exact profile's, which in a standard session is as foreign as
    // any other. The request is sound otherwise, so 454 can have no other cause.
    const auto outcome = processor.Process(
        "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nSession: 4c7e9a2b6f1d3e8\r\n"
        "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n");
    EXPECT_EQ(outcome.response, Status("454 Session Not Found", "2"));
    EXPECT_EQ(outcome.setUpTrack, RtspRequestProcessor::Track::None);
    EXPECT_FALSE(processor.IsVideoTrackSetUp());
}

TEST(RtspRequestProcessorTest, OptionsAnswerIs117Bytes) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    EXPECT_EQ(processor.Process(kOptions).response.size(), 117u);
}

uint16_t Port(const SocketAddress& address) { return address.Port(); }
std::string Ip(const SocketAddress& address) { return address.IpText(); }

// firstPorts is what the client sends, answeredPorts what the server writes back. A leading blank
// and a mode parameter are gone from it, while a single port stays single.
struct PairCase {
    const char* name;
    int firstTrack;
    std::string firstPorts;
    uint16_t firstRtp;
    std::string answeredPorts;  // the numbers read, written back
};

class RtspRequestProcessorSetupTest : public ::testing::TestWithParam<PairCase> {};

// The first SETUP gives Handled and the one for the other track TracksSetUp, in either order. That
// result comes once per pair; after it the processor starts counting anew.
TEST_P(RtspRequestProcessorSetupTest, SecondTrackCompletesThePairOnce) {
    const PairCase& c = GetParam();
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    const auto first = processor.Process(SetupRequest(c.firstTrack, 4, c.firstPorts));
    EXPECT_EQ(first.result, Handled);
    // The track reported is the one this very request set up, which the caller needs to know where
    // to apply the addresses beside it.
    EXPECT_EQ(first.setUpTrack,
              c.firstTrack == 0 ? RtspRequestProcessor::Track::Audio : RtspRequestProcessor::Track::Video);
    EXPECT_EQ(first.rtpAddress.Family(), AF_INET);
    EXPECT_EQ(Ip(first.rtpAddress), "192.168.1.20");
    EXPECT_EQ(Port(first.rtpAddress), c.firstRtp);
    EXPECT_EQ(Ip(first.rtcpAddress), "192.168.1.20");
    // Reports are sent to RTP + 1 but accepted from the second port the client named, so the two
    // can differ. For 5002-5009 they are 5003 and 5009; for the single port 5010 both are 5011.
    EXPECT_EQ(Port(first.rtcpAddress), c.firstRtp + 1);
    EXPECT_NE(first.response.find(";client_port=" + c.answeredPorts + ";server_port="), std::string::npos);
    // Its reports are taken only from the second port it named (RTP + 1 when it named one).
    const size_t dash = c.answeredPorts.find('-');
    // Without a dash the client named one port, and RTP + 1 takes the place of the second.
    const int rtcpSource = dash == std::string::npos ? c.firstRtp + 1 : std::stoi(c.answeredPorts.substr(dash + 1));
    EXPECT_EQ(Ip(first.rtcpSource), "192.168.1.20");
    EXPECT_EQ(Port(first.rtcpSource), rtcpSource);

    // Turns track 0 into 1 and 1 into 0.
    const int second = 1 - c.firstTrack;
    const auto completing = processor.Process(SetupRequest(second, 5, "7000-7001"));
    EXPECT_EQ(completing.result, TracksSetUp);
    EXPECT_EQ(Port(completing.rtpAddress), 7000);
    EXPECT_EQ(Port(completing.rtcpAddress), 7001);
    // The flags describe the pair being built, not the finished one, so they are false again once
    // it is complete. A caller has to act on TracksSetUp and cannot ask the flags afterwards.
    EXPECT_FALSE(processor.IsAudioTrackSetUp());
    EXPECT_FALSE(processor.IsVideoTrackSetUp());

    // A later SETUP starts a new pair.
    EXPECT_EQ(processor.Process(SetupRequest(second, 6, "7000-7001")).result, Handled);
    // This pair is built in the opposite order from the first, which must make no difference.
    EXPECT_EQ(processor.Process(SetupRequest(c.firstTrack, 7, c.firstPorts)).result, TracksSetUp);
}

// Both tracks come first at least once, and the port texts vary beside that: a second port that is
// not RTP + 1, a parameter behind the ports, one port alone, and a blank before the number.
INSTANTIATE_TEST_SUITE_P(Orders, RtspRequestProcessorSetupTest,
                         ::testing::Values(PairCase{"VideoFirst", 1, "5000-5001", 5000, "5000-5001"},
                                           // RTCP is RTP + 1 whatever the second port says.
                                           PairCase{"AudioFirst", 0, "5002-5009", 5002, "5002-5009"},
                                           PairCase{"WithMode", 1, "5004-5005;mode=play", 5004, "5004-5005"},
                                           PairCase{"SinglePort", 0, "5010", 5010, "5010"},
                                           PairCase{"LeadingBlank", 1, " 5012-5013", 5012, "5012-5013"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RtspRequestProcessorTest, TrackIsTheUrlsLastSegmentOnly) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    // The extra header names trackID=0 while the URL names trackID=1. A search through the whole
    // request would find both, and this fails if the header wins.
    const auto outcome = processor.Process(
        "SETUP rtsp://h/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nX-Note: trackID=0\r\nTransport: "
        "RTP/AVP;client_port=5000-5001\r\n\r\n");
    EXPECT_EQ(outcome.setUpTrack, RtspRequestProcessor::Track::Video);
    // Port 50000 and SSRC 123456 are video's values in Facts, so the answer describes the same
    // track as setUpTrack.
    EXPECT_NE(outcome.response.find(";server_port=50000-50000;ssrc=123456;"), std::string::npos);
    EXPECT_TRUE(processor.IsVideoTrackSetUp());
    EXPECT_FALSE(processor.IsAudioTrackSetUp());
}

TEST(RtspRequestProcessorTest, RefusedSetupRecordsNothing) {
    // The first text is no number. The second has a good port pair but adds interleaved, which
    // belongs to RTP over TCP, so the request contradicts itself.
    for (const char* ports : {"x", "5000-5001;interleaved=0-1"}) {
        RtspRequestProcessor processor;
        processor.BeginSession(Facts(44100, 0x1210, false));
        const auto outcome = processor.Process(SetupRequest(1, 4, ports));
        EXPECT_EQ(outcome.setUpTrack, RtspRequestProcessor::Track::None) << ports;
        EXPECT_NE(outcome.refusedReason, nullptr) << ports;
        // With the flag left false, a later SETUP of audio alone does not complete a pair.
        EXPECT_FALSE(processor.IsVideoTrackSetUp()) << ports;
    }
}

// Once the session plays, its tracks are fixed: both of them, or the one a
// standard-profile client set up alone.
TEST(RtspRequestProcessorTest, SetupWhileStreamingOrPausedChangesNothing) {
    // The exact profile needs both tracks before PLAY, the standard one plays with the single
    // track given here. For "video alone" the SETUP tried later is therefore for the track the
    // session lacks, and it still may not join.
    const struct {
        const char* name;
        RtspProfile profile;
        std::vector<int> tracks;
    } cases[] = {{"both tracks", RtspProfile::Exact, {0, 1}}, {"video alone", RtspProfile::Standard, {1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RtspRequestProcessor processor;
        processor.BeginSession(Facts(44100, 0x1210, false, c.profile));
        // Tracks 0 and 1 get CSeq 1 and 2. Both name the same client ports, which the processor
        // accepts.
        for (const int track : c.tracks) processor.Process(SetupRequest(track, 1 + track, "5000-5001"));
        ASSERT_EQ(processor.Process("PLAY * RTSP/1.0\r\nCSeq: 3\r\n\r\n").result, PlayReceived);
        // In the first round the string is empty and nothing is sent, so the SETUP below meets a
        // streaming session. In the second round PAUSE goes first, and the SETUP meets a paused
        // one.
        for (const char* pause : {"", "PAUSE * RTSP/1.0\r\nCSeq: 4\r\n\r\n"}) {
            if (*pause) {
                ASSERT_EQ(processor.Process(pause).result, PauseReceived);
            }
            // Before PLAY, a SETUP after a complete pair begins a new pair; from PLAY on it is
            // refused with 455. It asks for other ports than before, so accepting it would
            // redirect media that is already flowing.
            const auto outcome = processor.Process(SetupRequest(0, 5, "6000-6001"));
            EXPECT_EQ(outcome.response, Status("455 Method Not Valid in This State", "5"));
            EXPECT_EQ(outcome.setUpTrack, RtspRequestProcessor::Track::None);
            EXPECT_EQ(outcome.result, Handled);
        }
        // Still set up: PLAY resumes.
        EXPECT_EQ(processor.Process("PLAY * RTSP/1.0\r\nCSeq: 6\r\n\r\n").result, PlayReceived);
    }
}

TEST(RtspRequestProcessorTest, DestinationIsIgnoredAndThePeerNamed) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    // The added parameter rides on SetupRequest's unchecked port text. Both the answer and
    // rtpAddress have to carry clientIp from the facts, so the media goes to the peer of the
    // connection whatever the request says.
    const auto outcome = processor.Process(SetupRequest(1, 4, "5000-5001;destination=127.0.0.2"));
    EXPECT_EQ(outcome.response.find("127.0.0.2"), std::string::npos);
    EXPECT_NE(outcome.response.find("destination=192.168.1.20;client_port=5000-5001;"), std::string::npos);
    EXPECT_EQ(Ip(outcome.rtpAddress), "192.168.1.20");
}

TEST(RtspRequestProcessorTest, FirstServedTransportOfAListIsTaken) {
    // Entries are separated by commas and tried from left to right. Multicast and RTP/SAVP are
    // passed over for the next entry, while TCP in front is taken although a UDP entry follows.
    const struct {
        const char* transports;
        bool interleaved;
    } cases[] = {
        {"RTP/AVP;multicast;client_port=7000-7001,RTP/AVP;unicast;client_port=7000-7001", false},
        {"RTP/AVP/TCP;unicast;interleaved=0-1,RTP/AVP;unicast;client_port=7000-7001", true},
        {"RTP/SAVP;unicast;client_port=6000,RTP/AVP/TCP;unicast;interleaved=0-1", true},
    };
    for (const auto& c : cases) {
        RtspRequestProcessor processor;
        processor.BeginSession(Facts(44100, 0x1210, false));
        const auto outcome = processor.Process(
            std::string("SETUP rtsp://h/trackID=0 RTSP/1.0\r\nCSeq: 4\r\nTransport: ") + c.transports + "\r\n\r\n");
        EXPECT_EQ(outcome.setUpTrack, RtspRequestProcessor::Track::Audio) << c.transports;
        EXPECT_EQ(outcome.interleaved, c.interleaved) << c.transports;
        // Where the media goes is told in different fields: addresses for UDP, channel numbers for
        // TCP. interleaved says which of them to read.
        if (!c.interleaved) {
            EXPECT_EQ(Port(outcome.rtpAddress), 7000);
            EXPECT_NE(outcome.response.find(";client_port=7000-7001;"), std::string::npos);
        } else {
            EXPECT_EQ(outcome.rtpChannel, 0);
            EXPECT_EQ(outcome.rtcpChannel, 1);
        }
    }
}

// One track over UDP and one over the connection is not served: 461, and the
// first track stays as it was set up.
TEST(RtspRequestProcessorTest, MixedTransportsAndSharedChannelsAreRefused) {
    // Occupies channels 0 and 1. A second track on 1-2 meets it at channel 1 and is refused, while
    // 2-3 is free; without named channels the server's own choice must not collide either.
    const std::string tcp01 = "RTP/AVP/TCP;unicast;interleaved=0-1";
    const struct {
        const char* name;
        std::string first;
        std::string second;
        bool refused;
    } cases[] = {
        {"TCP then UDP", tcp01, "RTP/AVP;unicast;client_port=5002-5003", true},
        {"UDP then TCP", "RTP/AVP;unicast;client_port=5000-5001", tcp01, true},
        {"TCP on the same channels", tcp01, "RTP/AVP/TCP;unicast;interleaved=1-2", true},
        {"TCP on other channels", tcp01, "RTP/AVP/TCP;unicast;interleaved=2-3", false},
        {"TCP, server's channels", "RTP/AVP/TCP;unicast", "RTP/AVP/TCP;unicast", false},
    };
    for (const auto& c : cases) {
        RtspRequestProcessor processor;
        processor.BeginSession(Facts(44100, 0x1210, false));
        // Takes the whole Transport value, which SetupRequest cannot, since that one fixes the
        // protocol and varies just the ports.
        const auto setup = [&](int track, int cseq, const std::string& transport) {
            return processor.Process("SETUP rtsp://h/trackID=" + std::to_string(track) + " RTSP/1.0\r\nCSeq: " +
                                     std::to_string(cseq) + "\r\nTransport: " + transport + "\r\n\r\n");
        };
        // Asserted, so that a refusal of the second track can only come from its not fitting the
        // first.
        ASSERT_EQ(setup(0, 1, c.first).setUpTrack, RtspRequestProcessor::Track::Audio) << c.name;
        const auto second = setup(1, 2, c.second);
        // Compares two truth values: the 461 answer has to come in the rows marked refused and in
        // no other.
        EXPECT_EQ(second.response == Status("461 Unsupported Transport", "2"), c.refused) << c.name;
        EXPECT_EQ(second.result, c.refused ? Handled : TracksSetUp) << c.name;
        EXPECT_EQ(processor.IsVideoTrackSetUp(), false) << c.name;  // reported, or never set up
    }
}

// On an encrypted connection media may only share it: every UDP SETUP is
// 461 in both profiles, interleaved ones are served, and the standard
// profile's URLs say rtsps://.
TEST(RtspRequestProcessorTest, SecureConnectionServesInterleavedMediaOnly) {
    const auto factsOf = [](RtspProfile profile) {
        SessionFacts facts = PlainFacts(profile);
        // The flag is the only change to the facts, so the same UDP request that is served
        // elsewhere is refused here because of it.
        facts.secure = true;
        return facts;
    };
    InEachProfile(factsOf, [](RtspRequestProcessor& processor, bool standard) {
        const auto setup = [&](int track, int cseq, const std::string& transport) {
            return processor.Process("SETUP rtsp://h/trackID=" + std::to_string(track) + " RTSP/1.0\r\nCSeq: " +
                                     std::to_string(cseq) + "\r\nTransport: " + transport + "\r\n\r\n");
        };
        const auto udp = setup(0, 1, "RTP/AVP;unicast;client_port=5000-5001");
        EXPECT_EQ(udp.response, Status("461 Unsupported Transport", "1"));
        EXPECT_EQ(udp.setUpTrack, RtspRequestProcessor::Track::None);
        EXPECT_EQ(setup(0, 2, "RTP/AVP/TCP;unicast;interleaved=0-1").setUpTrack, RtspRequestProcessor::Track::Audio);
        // Audio is set up by now, and this refusal has to leave it so: the next SETUP, for video,
        // completes the pair, which it could not if audio had been lost.
        EXPECT_EQ(setup(1, 3, "RTP/AVP/UDP;unicast;client_port=5002-5003").response,
                  Status("461 Unsupported Transport", "3"));
        EXPECT_EQ(setup(1, 4, "RTP/AVP/TCP;unicast;interleaved=2-3").result, TracksSetUp);
        // PLAY below needs the completed pair; DESCRIBE does not, and is answered after the SETUPs
        // as well.
        const std::string described = processor.Process("DESCRIBE rtsp://h/ RTSP/1.0\r\nCSeq: 5\r\n\r\n").response;
        const std::string played = processor.Process("PLAY * RTSP/1.0\r\nCSeq: 6\r\n\r\n").response;
        // The exact profile's Content-Base has no scheme at all, so the text looked for can appear
        // in the standard answer alone. The comparison with standard checks presence in one
        // profile and absence in the other.
        EXPECT_EQ(described.find("Content-Base: rtsps://192.168.1.10:8086/\r\n") != std::string::npos, standard)
            << described;
        EXPECT_EQ(played.find("url=rtsps://192.168.1.10:8086/trackID=") != std::string::npos, standard) << played;
        // The exact profile keeps its bytes.
        EXPECT_EQ(played.find("url=rtsp://192.168.1.10:8086/trackID=0;seq=0,") != std::string::npos, !standard)
            << played;
    });
}

TEST(RtspRequestProcessorTest, EveryStandardAnswerOfASessionNamesItsPlayPoint) {
    RtspRequestProcessor processor;
    // Kept in a variable because the test drives facts.videoTimeline below, the same object the
    // processor reads through its shared pointer.
    RtspRequestProcessor::SessionFacts facts = Facts(44100, 0x1210, false, RtspProfile::Standard);
    processor.BeginSession(facts);
    processor.Process(SetupRequest(0, 1, "5000-5001"));
    processor.Process(SetupRequest(1, 2, "5002-5003"));
    // The sender numbers a frame from the announced point.
    const std::string first = processor.Process("PLAY * RTSP/1.0\r\nCSeq: 3\r\n\r\n").response;
    // No frame has been sent, so the answer still holds video's start point unchanged.
    EXPECT_NE(first.find("trackID=1;seq=2000;rtptime=90000\r\n"), std::string::npos) << first;
    uint16_t sequence = 0;
    const auto start = RtpTimeline::Clock::now();
    // BeginFrame returns the frame's RTP time and writes its first sequence number into sequence.
    // The first frame has to get exactly what PLAY announced, or the client would place it
    // wrongly.
    EXPECT_EQ(facts.videoTimeline->BeginFrame(123, sequence, start), 90000u);
    EXPECT_EQ(sequence, 2000);
    // The number given is the next free one: this frame used 2000, 2001 and 2002, so the PLAY that
    // follows names 2003.
    facts.videoTimeline->EndFrame(2003);
    // Resumed 1 s after the last frame: the sequence goes on, the time moves on by 1 s.
    const std::string resumed = processor.Process("PLAY * RTSP/1.0\r\nCSeq: 4\r\n\r\n").response;
    const size_t at = resumed.find("trackID=1;seq=2003;rtptime=");
    // Asserted, because at is used as a position in the next statement.
    ASSERT_NE(at, std::string::npos) << resumed;
    // 27 is the length of the text searched for, so stoul starts at the first digit of the time
    // and stops at the line end.
    const uint32_t rtptime = static_cast<uint32_t>(std::stoul(resumed.substr(at + 27)));
    EXPECT_GE(rtptime, 90000u);
    // The time depends on the real clock, so a range is checked instead of a number: from 90000 to
    // below 2790000, which is 30 s of 90000 ticks further on.
    EXPECT_LT(rtptime, 90000u + 90000u * 30);  // however slow the machine, not 30 s
}

TEST(RtspRequestProcessorTest, NewSessionForgetsHalfSetUpPair) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    processor.Process(SetupRequest(0, 4, "5000-5001"));
    // If audio were still remembered from the session before, the video SETUP below would complete
    // a pair and give TracksSetUp.
    processor.BeginSession(Facts(44100, 0x1210, false));
    EXPECT_EQ(processor.Process(SetupRequest(1, 4, "5000-5001")).result, Handled);
}

TEST(RtspRequestProcessorTest, RequestTextStopsAtEmptyLine) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(44100, 0x1210, false));
    // The word after the empty line is no part of the head. The kept text also drops the final
    // line end and the empty line, so it ends with the last header's value.
    const auto outcome = processor.Process("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nbody");
    EXPECT_EQ(outcome.request, "OPTIONS * RTSP/1.0\r\nCSeq: 1");
}

}  // namespace
