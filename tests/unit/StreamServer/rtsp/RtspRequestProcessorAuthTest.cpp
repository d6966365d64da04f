// The request engine with Digest authentication on: what is refused, the 401
// answers, and that accepted requests are answered byte for byte as without
// authentication, in both profiles.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StreamServer/rtsp/RtspRequestProcessor.h"

namespace {

constexpr const char* kUrl = "rtsp://192.168.1.10:8086/";
// Compared as a prefix where the rest of the answer, with its nonce, is not known beforehand.
constexpr const char* kUnauthorized = "RTSP/1.0 401 Unauthorized\r\nServer: NUV RTSP SERVER\r\n";

RtspRequestProcessor::SessionFacts Facts(RtspProfile profile, bool authentication) {
    // The standard profile uses the port after each RTP port for RTCP, so audio has to start at
    // 50002; the exact one puts audio right behind video's 50000.
    const int32_t audioPort = profile == RtspProfile::Standard ? 50002 : 50001;
    // The braces fill the fields by position, so a field added or moved in SessionFacts shifts the
    // values after it. Each call makes new timelines with the same start points, which lets two
    // processors give the same PLAY answer without sharing state.
    RtspRequestProcessor::SessionFacts facts{"192.168.1.20",
                                             "192.168.1.10",
                                             "8086",
                                             50000,
                                             audioPort,
                                             {7, 48000, 0x1190},
                                             {},
                                             profile,
                                             std::make_shared<RtpTimeline>(48000, RtpStartPoint{100, 200}),
                                             std::make_shared<RtpTimeline>(90000, RtpStartPoint{300, 400}),
                                             nullptr,
                                             // The requests below name it in both profiles.
                                             "4c7e9a2b6f1d3e8"};
    facts.videoInfo.ssrc = 9;
    // Facts without credentials mean authentication off; nothing else differs, so the answers of
    // both kinds can be compared.
    if (authentication) {
        facts.credentials = std::make_shared<DigestCredentials>("viewer", RtspDigestAuthenticator::kRealm, "s3cret");
    }
    return facts;
}

struct Request {
    std::string method;
    std::string url;
    std::string extraHeaders;  // each ending in CRLF
};

// An empty authorization leaves the header out altogether. The server tells that from a wrong one:
// it answers with a challenge and counts no failure.
std::string Text(const Request& request, int cseq, const std::string& authorization = "") {
    std::string text = request.method + " " + request.url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n";
    if (!authorization.empty()) text += "Authorization: " + authorization + "\r\n";
    return text + request.extraHeaders + "\r\n";
}

// The nonce of a 401 answer's challenges.
std::string NonceOf(const std::string& answer) {
    // Takes the text between the seven characters of the marker and the next quote. The first
    // challenge is enough, as both carry the same nonce; an answer without a challenge gives an
    // empty string.
    const size_t at = answer.find("nonce=\"");
    if (at == std::string::npos) return "";
    return answer.substr(at + 7, answer.find('"', at + 7) - at - 7);
}

// What ffmpeg and GStreamer send: MD5 without qop.
std::string Authorization(const Request& request, const std::string& nonce, const std::string& password = "s3cret") {
    // HA1 binds user, realm and password, HA2 the method and the URL, and the response hashes both
    // with the nonce, so a header fits one method, one URL and one nonce. User and realm here have
    // to match the credentials made in Facts.
    const std::string ha1 = DigestHash::Hex(DigestAlgorithm::Md5, {"viewer", "nuvstream", password});
    const std::string ha2 = DigestHash::Hex(DigestAlgorithm::Md5, {request.method, request.url});
    return "Digest username=\"viewer\", realm=\"nuvstream\", nonce=\"" + nonce + "\", uri=\"" + request.url +
           "\", response=\"" + DigestHash::Hex(DigestAlgorithm::Md5, {ha1, nonce, ha2}) + "\"";
}

// One session in the order a client sends it: the SETUPs have to come before PLAY, which is
// refused without them. Other tests take entry 1, the DESCRIBE, as their protected request, so its
// place matters.
const std::vector<Request> kSession = {
    {"OPTIONS", kUrl, ""},
    {"DESCRIBE", kUrl, "Accept: application/sdp\r\n"},
    {"SETUP", std::string(kUrl) + "trackID=0", "Transport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n"},
    {"SETUP", std::string(kUrl) + "trackID=1", "Transport: RTP/AVP/UDP;unicast;client_port=5002-5003\r\n"},
    {"PLAY", kUrl, "Session: 4c7e9a2b6f1d3e8\r\n"},
    {"GET_PARAMETER", kUrl, "Session: 4c7e9a2b6f1d3e8\r\n"},
    {"PAUSE", kUrl, "Session: 4c7e9a2b6f1d3e8\r\n"},
    {"TEARDOWN", kUrl, "Session: 4c7e9a2b6f1d3e8\r\n"},
};

class RtspRequestProcessorAuthTest : public testing::TestWithParam<RtspProfile> {};

// A client that answers each challenge gets, request for request, the
// answers and results of a server without authentication.
TEST_P(RtspRequestProcessorAuthTest, AuthenticatedSessionIsAnsweredAsWithoutAuthentication) {
    // The two processors get equal facts but for the credentials and see the same requests, so a
    // difference between their answers can come only from authentication.
    RtspRequestProcessor open;
    open.BeginSession(Facts(GetParam(), false));
    RtspRequestProcessor guarded;
    guarded.BeginSession(Facts(GetParam(), true));
    int cseq = 1;
    for (const Request& request : kSession) {
        SCOPED_TRACE(request.method);
        const auto expected = open.Process(Text(request, cseq));
        std::string authorization;
        // OPTIONS is answered without credentials, so it is sent once. The other methods are sent
        // bare first, to fetch a nonce, and then signed. Both tries use one CSeq, because the
        // answer repeats it and has to equal the open server's.
        if (request.method != "OPTIONS") {
            const auto challenged = guarded.Process(Text(request, cseq));
            // rfind with position 0 can match only at the start, so this is a prefix test.
            ASSERT_EQ(challenged.response.rfind(kUnauthorized, 0), 0u) << challenged.response;
            EXPECT_EQ(challenged.result, Handled);
            EXPECT_FALSE(challenged.authenticationFailed);  // no header: no failure
            authorization = Authorization(request, NonceOf(challenged.response));
        }
        const auto answered = guarded.Process(Text(request, cseq, authorization));
        EXPECT_EQ(answered.response, expected.response);
        EXPECT_EQ(answered.result, expected.result);
        EXPECT_EQ(answered.setUpTrack, expected.setUpTrack);
        ++cseq;
    }
}

TEST_P(RtspRequestProcessorAuthTest, ChallengeAnswerCarriesCSeqAndBothChallenges) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(GetParam(), true));
    const auto outcome = processor.Process(Text(kSession[1], 7));
    const std::string nonce = NonceOf(outcome.response);
    EXPECT_EQ(nonce.size(), 32u);
    // SHA-256 is offered before MD5, and the two lines share one nonce.
    EXPECT_EQ(outcome.response, std::string(kUnauthorized) + "CSeq: 7\r\n" +
                                    "WWW-Authenticate: Digest realm=\"nuvstream\", nonce=\"" + nonce +
                                    "\", algorithm=SHA-256\r\n"
                                    "WWW-Authenticate: Digest realm=\"nuvstream\", nonce=\"" +
                                    nonce + "\", algorithm=MD5\r\n\r\n");
    EXPECT_EQ(outcome.response.find("Basic"), std::string::npos);
}

TEST_P(RtspRequestProcessorAuthTest, UnauthenticatedRequestsChangeNothing) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(GetParam(), true));
    int cseq = 1;
    for (const Request& request : kSession) {
        const auto outcome = processor.Process(Text(request, cseq++));
        if (request.method == "OPTIONS") continue;
        SCOPED_TRACE(request.method);
        EXPECT_EQ(outcome.response.rfind(kUnauthorized, 0), 0u);
        EXPECT_EQ(outcome.result, Handled);  // no PLAY, PAUSE or TEARDOWN reaches the runner
        EXPECT_EQ(outcome.setUpTrack, RtspRequestProcessor::Track::None);
    }
    // Both SETUPs were among the requests; had one been recorded before its credentials were
    // checked, a flag would be set.
    EXPECT_FALSE(processor.IsAudioTrackSetUp());
    EXPECT_FALSE(processor.IsVideoTrackSetUp());
}

TEST_P(RtspRequestProcessorAuthTest, FifthWrongResponseGetsNoChallengeAndClosesTheConnection) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(GetParam(), true));
    // This bare request costs no failure, so the loop has all kMaxFailures tries. They reuse its
    // nonce, which stays valid: the refusals name the response, not the nonce, as wrong.
    const std::string nonce = NonceOf(processor.Process(Text(kSession[1], 1)).response);
    const std::string wrong = Authorization(kSession[1], nonce, "guess");
    for (int attempt = 1; attempt <= RtspDigestAuthenticator::kMaxFailures; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto outcome = processor.Process(Text(kSession[1], attempt + 1, wrong));
        EXPECT_TRUE(outcome.authenticationFailed);
        EXPECT_STREQ(outcome.refusedReason, "wrong response");
        const bool last = attempt == RtspDigestAuthenticator::kMaxFailures;
        EXPECT_EQ(outcome.result, last ? ConnectionClosed : Handled);
        // Compares two truth values: the challenge is missing on the last try and present on those
        // before it.
        EXPECT_EQ(outcome.response.find("WWW-Authenticate") == std::string::npos, last) << outcome.response;
    }
}

TEST_P(RtspRequestProcessorAuthTest, NewConnectionGetsANewNonce) {
    RtspRequestProcessor processor;
    processor.BeginSession(Facts(GetParam(), true));
    const std::string first = NonceOf(processor.Process(Text(kSession[1], 1)).response);
    // A second BeginSession stands for a new connection on the same processor. The header sent
    // next is right in everything but its nonce.
    processor.BeginSession(Facts(GetParam(), true));
    const auto outcome = processor.Process(Text(kSession[1], 2, Authorization(kSession[1], first)));
    EXPECT_STREQ(outcome.refusedReason, "nonce not issued on this connection");
    EXPECT_NE(NonceOf(outcome.response), first);
}

// Connections from one address share its failures: the fifth locks the
// address out, and then even the right response is refused unchecked,
// without a challenge; another address is let in meanwhile.
TEST_P(RtspRequestProcessorAuthTest, LockedOutAddressIsRefusedEvenWithTheRightResponse) {
    // The facts carry a bare pointer to this throttle, so it has to outlive the processors' use of
    // it; sharing it is what links their connections.
    RtspLoginThrottle throttle;
    const auto connect = [&throttle](const char* clientIp) {
        RtspRequestProcessor::SessionFacts facts = Facts(GetParam(), true);
        facts.clientIp = clientIp;
        facts.throttle = &throttle;
        return facts;
    };
    RtspRequestProcessor processor;
    for (int attempt = 1; attempt <= RtspLoginThrottle::kMaxFailures; ++attempt) {
        SCOPED_TRACE(attempt);
        // A new session per try restarts the connection's own count of wrong responses, which
        // therefore stands at one each time. The closing after the last try comes from the
        // throttle alone.
        processor.BeginSession(connect("192.168.1.66"));
        const std::string nonce = NonceOf(processor.Process(Text(kSession[1], 1)).response);
        const auto outcome = processor.Process(Text(kSession[1], 2, Authorization(kSession[1], nonce, "guess")));
        const bool last = attempt == RtspLoginThrottle::kMaxFailures;
        EXPECT_EQ(outcome.throttled.lockedOut, last);
        EXPECT_EQ(outcome.result, last ? ConnectionClosed : Handled);
        EXPECT_EQ(outcome.response.find("WWW-Authenticate") == std::string::npos, last) << outcome.response;
    }
    processor.BeginSession(connect("192.168.1.66"));
    // The lock already meets the first bare request: no nonce is handed out, so no right response
    // can be built on this connection.
    const auto challenged = processor.Process(Text(kSession[1], 1));
    EXPECT_EQ(challenged.response, std::string(kUnauthorized) + "CSeq: 1\r\n\r\n");
    EXPECT_TRUE(challenged.refusedWhileLocked);
    EXPECT_EQ(challenged.result, ConnectionClosed);

    RtspRequestProcessor other;
    // Same throttle, other clientIp: the lock is held per address.
    other.BeginSession(connect("192.168.1.20"));
    const std::string nonce = NonceOf(other.Process(Text(kSession[1], 1)).response);
    const auto answered = other.Process(Text(kSession[1], 2, Authorization(kSession[1], nonce)));
    EXPECT_EQ(answered.response.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << answered.response;
}

INSTANTIATE_TEST_SUITE_P(Profiles, RtspRequestProcessorAuthTest,
                         testing::Values(RtspProfile::Exact, RtspProfile::Standard),
                         [](const testing::TestParamInfo<RtspProfile>& info) {
                             return info.param == RtspProfile::Exact ? "Exact" : "Standard";
                         });

// The head the runner logs never holds a credential, whether authentication is on or off.
TEST(RtspRequestProcessorAuthLogTest, LoggedRequestLeavesAuthorizationOut) {
    for (const bool authentication : {false, true}) {
        RtspRequestProcessor processor;
        processor.BeginSession(Facts(RtspProfile::Exact, authentication));
        // The request below writes the header name in lower case: it has to be found without
        // regard to case and is logged as sent. The nonce is made up, since just the logged text
        // is checked.
        const std::string header = Authorization(kSession[1], "0123456789abcdef0123456789abcdef");
        const auto outcome =
            processor.Process("DESCRIBE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 3\r\nauthorization: " + header +
                              "\r\nUser-Agent: test\r\n\r\n");
        EXPECT_EQ(outcome.request,
                  "DESCRIBE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 3\r\nauthorization: (not logged)\r\n"
                  "User-Agent: test");
    }
}

// A head refused as malformed is still logged: however its lines end or fold,
// no part of an Authorization value may reach the log.
TEST(RtspRequestProcessorAuthLogTest, MalformedHeadsLeaveAuthorizationOut) {
    constexpr const char* kLine = "DESCRIBE rtsp://192.168.1.10:8086/ RTSP/1.0\r\n";
    constexpr const char* kSecret = "0bc4ef92d26244bd611f4d09f78abf1d";
    const std::string value = std::string("Digest username=\"viewer\", response=\"") + kSecret + "\"";
    struct Case {
        const char* name;
        std::string head;  // after the request line
        std::string shown;
    };
    // Each row spoils or bends the head in one way and gives the text that may be logged. A folded
    // value goes on over lines that start with a blank or a tab, so both continuation lines vanish
    // with it, the uri one included. Line ends outside the value stay as they were sent.
    const std::vector<Case> cases = {
        {"bare LF before it", "CSeq: 3\nAuthorization: " + value + "\r\nUser-Agent: t",
         "CSeq: 3\nAuthorization: (not logged)\r\nUser-Agent: t"},
        {"bare CR before it", "CSeq: 3\rAuthorization: " + value, "CSeq: 3\rAuthorization: (not logged)"},
        {"bare LF after it", "CSeq: 3\r\nAuthorization: " + value + "\nUser-Agent: t",
         "CSeq: 3\r\nAuthorization: (not logged)\nUser-Agent: t"},
        {"folded value",
         "CSeq: 3\r\nAuthorization: Digest username=\"viewer\",\r\n response=\"" + std::string(kSecret) +
             "\",\r\n\turi=\"x\"\r\nUser-Agent: t",
         "CSeq: 3\r\nAuthorization: (not logged)\r\nUser-Agent: t"},
        {"blank before the colon", "CSeq: 3\r\nAuthorization : " + value, "CSeq: 3\r\nAuthorization : (not logged)"},
        {"tab before the name", "CSeq: 3\r\nUser-Agent: t\r\n\tAuthorization: " + value,
         "CSeq: 3\r\nUser-Agent: t\r\n\tAuthorization: (not logged)"},
    };
    for (const Case& c : cases) {
        RtspRequestProcessor processor;
        processor.BeginSession(Facts(RtspProfile::Exact, true));
        const auto outcome = processor.Process(kLine + c.head + "\r\n\r\n");
        EXPECT_EQ(outcome.request.find(kSecret), std::string::npos) << c.name << ": " << outcome.request;
        // The full comparison also shows that the masking stops in time: a User-Agent after the
        // value survives.
        EXPECT_EQ(outcome.request, kLine + c.shown) << c.name;
    }
}

}  // namespace
