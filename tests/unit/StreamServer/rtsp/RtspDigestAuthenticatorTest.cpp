/*
 * Checks Digest authentication from the client's side: an attempt is hashed into an Authorization
 * header as a client would do it, and the authenticator's verdict and reason are compared with the
 * expected ones. A fixture supplies the clock and a counter for nonces, so headers can be built
 * before the authenticator exists and expiry needs no waiting. Further tests cover the offered
 * challenges, stale nonces, the limit on failures, random nonces, published examples and responses
 * wrong in a single digit. The nonce counter has to be at zero when an authenticator is made, or
 * the prepared headers name the wrong nonce.
 */
#include "StreamServer/rtsp/RtspDigestAuthenticator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Verdict = RtspDigestAuthenticator::Verdict;
using namespace std::chrono_literals;

constexpr const char* kUri = "rtsp://127.0.0.1:8086/";
// The first value the fixture's counter gives out. It has to match MakeAuthenticator, as the
// default attempt and the table below are built on it.
constexpr const char* kFirstNonce = "nonce-1";

// What a client puts into its Authorization header; each row changes one thing.
struct Attempt {
    std::string user = "viewer";
    std::string password = "s3cret";
    std::string realm = "nuvstream";
    std::string nonce = kFirstNonce;
    std::string uri = kUri;
    // The algorithm the response is really computed with. It is separate from the parameter sent,
    // so a row can make the two disagree.
    DigestAlgorithm algorithm = DigestAlgorithm::Md5;
    // The algorithm parameter as sent; empty: not sent (MD5 is meant).
    std::string algorithmParameter;
    bool qop = false;
};

// The header a correct client builds from the attempt (RFC 7616 section 3.4.1).
std::string Header(const Attempt& a) {
    // HA1 binds user, realm and password, HA2 the method and URI. The method is fixed to DESCRIBE,
    // so these headers fit only a Check for DESCRIBE.
    const std::string ha1 = DigestHash::Hex(a.algorithm, {a.user, a.realm, a.password});
    const std::string ha2 = DigestHash::Hex(a.algorithm, {"DESCRIBE", a.uri});
    // With qop the nonce count, client nonce and qop value are hashed too. They have to equal the
    // nc, cnonce and qop written into the header below, or a right password would give a wrong
    // response.
    const std::string response = a.qop ? DigestHash::Hex(a.algorithm, {ha1, a.nonce, "00000001", "c0ffee", "auth", ha2})
                                       : DigestHash::Hex(a.algorithm, {ha1, a.nonce, ha2});
    std::string header = "Digest username=\"" + a.user + "\", realm=\"" + a.realm + "\", nonce=\"" + a.nonce +
                         "\", uri=\"" + a.uri + "\", response=\"" + response + "\"";
    if (!a.algorithmParameter.empty()) header += ", algorithm=" + a.algorithmParameter;
    if (a.qop) header += ", qop=auth, nc=00000001, cnonce=\"c0ffee\"";
    return header;
}

// Applies one change to a default attempt before hashing, so the response is consistent with the
// changed values. A wrong realm or URI therefore has to be noticed by comparing it, not by a
// broken hash.
template <typename Change>
std::string HeaderWith(Change change) {
    Attempt attempt;
    change(attempt);
    return Header(attempt);
}

class RtspDigestAuthenticatorTest : public testing::Test {
protected:
    // Both lambdas read the fixture through this: moving now later moves the authenticator's
    // clock, and each new nonce raises the counter, giving nonce-1, then nonce-2. The
    // authenticator must not outlive the fixture.
    RtspDigestAuthenticator MakeAuthenticator() {
        return RtspDigestAuthenticator(
            credentials, [this] { return now; }, [this] { return "nonce-" + std::to_string(++issued); });
    }

    std::chrono::steady_clock::time_point now{};
    int issued = 0;
    // Built for the realm the authenticator announces; the default attempt spells out the same
    // realm, user and password.
    std::shared_ptr<const DigestCredentials> credentials =
        std::make_shared<DigestCredentials>("viewer", RtspDigestAuthenticator::kRealm, "s3cret");
};

// One header and what Check must say of it. No header is distinct from a bad one: the first is
// challenged, the second fails. The reason is null when accepted.
struct CheckCase {
    const char* name;
    std::optional<std::string> header;
    Verdict verdict;
    const char* reason;
};

// The default attempt is accepted, and the other rows depart from it. A SHA-256 response sent
// without an algorithm parameter is read as MD5 and so is wrong. nonce-2 is refused because the
// counter has only reached 1. The two bad qop rows keep the response computed without qop, yet
// expect the qop as the reason, so that has to be judged before the response.
const std::vector<CheckCase> kCheckCases = {
    {"missing header", std::nullopt, Verdict::Challenged, "no Authorization header"},
    {"md5 without algorithm", Header({}), Verdict::Accepted, nullptr},
    {"md5 named", HeaderWith([](Attempt& a) { a.algorithmParameter = "MD5"; }), Verdict::Accepted, nullptr},
    {"md5 qop auth", HeaderWith([](Attempt& a) { a.qop = true; }), Verdict::Accepted, nullptr},
    {"sha-256", HeaderWith([](Attempt& a) { a.algorithm = DigestAlgorithm::Sha256, a.algorithmParameter = "SHA-256"; }),
     Verdict::Accepted, nullptr},
    {"sha-256 qop auth", HeaderWith([](Attempt& a) {
         // Covers the longer hash input together with the longer digest; the rows above try each
         // of them alone.
         a.algorithm = DigestAlgorithm::Sha256, a.algorithmParameter = "SHA-256", a.qop = true;
     }),
     Verdict::Accepted, nullptr},
    {"wrong password", HeaderWith([](Attempt& a) { a.password = "s3cret!"; }), Verdict::Failed, "wrong response"},
    {"wrong user", HeaderWith([](Attempt& a) { a.user = "admin"; }), Verdict::Failed, "unknown user"},
    {"wrong uri", HeaderWith([](Attempt& a) { a.uri = "rtsp://127.0.0.1:8086/trackID=1"; }), Verdict::Failed,
     "uri does not match the request"},
    {"wrong realm", HeaderWith([](Attempt& a) { a.realm = "other"; }), Verdict::Failed, "wrong realm"},
    {"nonce of another connection", HeaderWith([](Attempt& a) { a.nonce = "nonce-2"; }), Verdict::Failed,
     "nonce not issued on this connection"},
    {"sha-256 response sent as md5", HeaderWith([](Attempt& a) { a.algorithm = DigestAlgorithm::Sha256; }),
     Verdict::Failed, "wrong response"},
    {"md5-sess", HeaderWith([](Attempt& a) { a.algorithmParameter = "MD5-sess"; }), Verdict::Failed,
     "unsupported algorithm"},
    {"basic", "Basic dmlld2VyOnMzY3JldA==", Verdict::Failed, "not the Digest scheme"},
    {"malformed quoting", R"(Digest username="viewer, realm="nuvstream")", Verdict::Failed,
     "malformed Authorization header"},
    {"no response", R"(Digest username="viewer", realm="nuvstream", nonce="nonce-1", uri="rtsp://127.0.0.1:8086/")",
     Verdict::Failed, "missing parameter"},
    {"qop auth-int", Header({}) + ", qop=auth-int, nc=00000001, cnonce=\"c\"", Verdict::Failed, "unsupported qop"},
    {"qop without nc", Header({}) + ", qop=auth, cnonce=\"c\"", Verdict::Failed, "unsupported qop"},
};

TEST_F(RtspDigestAuthenticatorTest, ChecksEachCase) {
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        // Without the reset the second case's authenticator would issue nonce-2, and its header,
        // built with nonce-1, would fail for the wrong reason.
        issued = 0;
        RtspDigestAuthenticator authenticator = MakeAuthenticator();
        const auto decision = authenticator.Check("DESCRIBE", kUri, c.header);
        EXPECT_EQ(decision.verdict, c.verdict);
        // EXPECT_STREQ takes two null pointers as equal, which is what the accepted rows need.
        EXPECT_STREQ(decision.reason, c.reason);
        // Each case has its own authenticator, so a failed one has counted a single failure, short
        // of the limit.
        EXPECT_FALSE(authenticator.ShouldClose());
    }
}

TEST_F(RtspDigestAuthenticatorTest, AcceptsUpperCaseHexResponse) {
    std::string header = Header({});
    // The 10 skips the characters of response=" and lands on the first hex digit; the loop then
    // runs to the closing quote. Changing more of the header would alter the names and values
    // being checked.
    const size_t at = header.find("response=\"") + 10;
    for (size_t i = at; header[i] != '"'; ++i) header[i] = static_cast<char>(std::toupper(header[i]));
    RtspDigestAuthenticator authenticator = MakeAuthenticator();
    EXPECT_EQ(authenticator.Check("DESCRIBE", kUri, header).verdict, Verdict::Accepted);
}

// Both lines carry the same nonce, so a client may answer with either algorithm. The order
// matters, as clients are expected to take the first one they support. The second call still shows
// nonce-1: asking for challenges does not use up a nonce.
TEST_F(RtspDigestAuthenticatorTest, ChallengesOfferSha256ThenMd5) {
    RtspDigestAuthenticator authenticator = MakeAuthenticator();
    EXPECT_EQ(authenticator.Challenges(false),
              "WWW-Authenticate: Digest realm=\"nuvstream\", nonce=\"nonce-1\", algorithm=SHA-256\r\n"
              "WWW-Authenticate: Digest realm=\"nuvstream\", nonce=\"nonce-1\", algorithm=MD5\r\n");
    EXPECT_EQ(authenticator.Challenges(true),
              "WWW-Authenticate: Digest realm=\"nuvstream\", nonce=\"nonce-1\", algorithm=SHA-256, stale=true\r\n"
              "WWW-Authenticate: Digest realm=\"nuvstream\", nonce=\"nonce-1\", algorithm=MD5, stale=true\r\n");
}

TEST_F(RtspDigestAuthenticatorTest, NonceGoesStaleSixtySecondsAfterLastUse) {
    RtspDigestAuthenticator authenticator = MakeAuthenticator();
    // The nonce was issued when the authenticator was made, so these seconds count against it
    // before its first use.
    now += 59s;
    EXPECT_EQ(authenticator.Check("DESCRIBE", kUri, Header({})).verdict, Verdict::Accepted);
    now += 59s;  // 118 s after issue, 59 s after the acceptance
    EXPECT_EQ(authenticator.Check("DESCRIBE", kUri, Header({})).verdict, Verdict::Accepted);
    // Now 178 s after issue and exactly 60 s after the last acceptance, so the limit is inclusive:
    // 59 s passed, 60 s is stale.
    now += 60s;
    const auto stale = authenticator.Check("DESCRIBE", kUri, Header({}));
    EXPECT_EQ(stale.verdict, Verdict::Stale);
    // The stale verdict brought a new nonce, and the stale flag in the challenge tells the client
    // that just the nonce was out of date.
    EXPECT_NE(authenticator.Challenges(true).find("nonce=\"nonce-2\""), std::string::npos);
    // The client retries with the new nonce without asking its user.
    EXPECT_EQ(authenticator.Check("DESCRIBE", kUri, HeaderWith([](Attempt& a) { a.nonce = "nonce-2"; })).verdict,
              Verdict::Accepted);
    // Being stale is not a failure and does not count towards closing.
    EXPECT_FALSE(authenticator.ShouldClose());
}

// Stale would tell a client that its password was right, so the response has to be checked before
// the age of the nonce is reported. A wrong one is a plain failure even when the nonce has
// expired.
TEST_F(RtspDigestAuthenticatorTest, WrongResponseToExpiredNonceIsAFailureNotStale) {
    RtspDigestAuthenticator authenticator = MakeAuthenticator();
    now += 61s;
    const auto decision = authenticator.Check("DESCRIBE", kUri, HeaderWith([](Attempt& a) { a.password = "x"; }));
    EXPECT_EQ(decision.verdict, Verdict::Failed);
    // The expired nonce is not offered again.
    EXPECT_NE(authenticator.Challenges(false).find("nonce=\"nonce-2\""), std::string::npos);
}

TEST_F(RtspDigestAuthenticatorTest, FifthWrongResponseClosesAndMissingHeadersDoNotCount) {
    RtspDigestAuthenticator authenticator = MakeAuthenticator();
    const std::string wrong = HeaderWith([](Attempt& a) { a.password = "guess"; });
    // Ten requests without a header are more than the failure limit, so counting them would
    // already fail the first ShouldClose check below.
    for (int i = 0; i < 10; ++i) authenticator.Check("DESCRIBE", kUri, std::nullopt);
    // Runs kMaxFailures - 1 times: with a limit of five, failures one to four leave the connection
    // open and the one after the loop is the fifth.
    for (int i = 1; i < RtspDigestAuthenticator::kMaxFailures; ++i) {
        EXPECT_EQ(authenticator.Check("DESCRIBE", kUri, wrong).verdict, Verdict::Failed);
        EXPECT_FALSE(authenticator.ShouldClose()) << i;
    }
    // A right answer in between does not wipe the count: guesses stay bounded.
    EXPECT_EQ(authenticator.Check("DESCRIBE", kUri, Header({})).verdict, Verdict::Accepted);
    EXPECT_EQ(authenticator.Check("DESCRIBE", kUri, wrong).verdict, Verdict::Failed);
    EXPECT_TRUE(authenticator.ShouldClose());
}

TEST(RtspDigestAuthenticatorNonceTest, RandomNoncesAre128BitsAndDiffer) {
    const std::string a = RtspDigestAuthenticator::RandomNonce();
    const std::string b = RtspDigestAuthenticator::RandomNonce();
    // 128 bits are 16 bytes, written as two hex digits each.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(RtspDigestAuthenticatorNonceTest, ConnectionsHaveTheirOwnNonce) {
    const auto credentials = std::make_shared<DigestCredentials>("viewer", RtspDigestAuthenticator::kRealm, "s3cret");
    // No clock or nonce source is passed, so the defaults are used and the nonce is not known
    // beforehand; it has to be cut out of the challenge.
    RtspDigestAuthenticator first(credentials);
    RtspDigestAuthenticator second(credentials);
    const std::string challenge = first.Challenges(false);
    // The 7 skips nonce=" to the first character of the value. Taking the first challenge line is
    // enough, as both carry the same nonce.
    const size_t at = challenge.find("nonce=\"") + 7;
    Attempt attempt;
    attempt.nonce = challenge.substr(at, challenge.find('"', at) - at);
    // The std::string makes the comparison one of text instead of pointers.
    EXPECT_EQ(second.Check("DESCRIBE", kUri, Header(attempt)).reason,
              std::string("nonce not issued on this connection"));
    // The same header passes on the connection that issued its nonce, which shows that nothing
    // else was wrong with it.
    EXPECT_EQ(first.Check("DESCRIBE", kUri, Header(attempt)).verdict, Verdict::Accepted);
}

// Known answers: the examples of RFC 2617 section 3.5 and RFC 7616 section 3.9.1.
struct KnownAnswer {
    const char* name;
    // Part of the stored hash, so the credentials have to be made for each example's own realm
    // instead of kRealm.
    const char* realm;
    const char* password;
    // Handed to the authenticator as the nonce it issues; otherwise the fixed header would name
    // one it does not know.
    const char* nonce;
    const char* header;
};

const KnownAnswer kKnownAnswers[] = {
    {"rfc2617", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
     R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
     R"(uri="/dir/index.html", qop=auth, nc=00000001, cnonce="0a4f113b", )"
     R"(response="6629fae49393a05397450978507c4ef1", opaque="5ccc069c403ebaf9f0171e9517f40e41")"},
    // The same without qop (the RFC 2069 form), computed with Python's hashlib.
    {"rfc2617 without qop", "testrealm@host.com", "Circle Of Life", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
     R"(Digest username="Mufasa", realm="testrealm@host.com", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", )"
     R"(uri="/dir/index.html", response="670fd8c2df070c60b045671b8b24ff02")"},
    {"rfc7616 md5", "http-auth@example.org", "Circle of Life", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
     R"(Digest username="Mufasa", realm="http-auth@example.org", uri="/dir/index.html", algorithm=MD5, )"
     R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", nc=00000001, )"
     R"(cnonce="f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", qop=auth, )"
     R"(response="8ca523f5e9506fed4657c9700eebdbec", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")"},
    {"rfc7616 sha-256", "http-auth@example.org", "Circle of Life", "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v",
     R"(Digest username="Mufasa", realm="http-auth@example.org", uri="/dir/index.html", algorithm=SHA-256, )"
     R"(nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", nc=00000001, )"
     R"(cnonce="f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", qop=auth, )"
     R"(response="753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1", )"
     R"(opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")"},
};

// These responses were not computed by this test's own Header, so an error shared by Header and
// the authenticator would show up here.
TEST(RtspDigestAuthenticatorKnownAnswerTest, AcceptsTheRfcExamples) {
    for (const KnownAnswer& k : kKnownAnswers) {
        SCOPED_TRACE(k.name);
        const auto credentials = std::make_shared<DigestCredentials>("Mufasa", k.realm, k.password);
        RtspDigestAuthenticator authenticator(credentials, std::chrono::steady_clock::now, [&k] { return k.nonce; });
        const auto decision = authenticator.Check("GET", "/dir/index.html", std::string_view(k.header));
        EXPECT_EQ(decision.verdict, Verdict::Accepted) << (decision.reason ? decision.reason : "");
        // The same header passes again while its nonce is current; a repeated nc is no reason to
        // refuse it.
        EXPECT_EQ(authenticator.Check("GET", "/dir/index.html", std::string_view(k.header)).verdict, Verdict::Accepted);
        // The method is part of HA2, so a response made for GET does not fit PUT although
        // everything else matches.
        const auto wrongMethod = authenticator.Check("PUT", "/dir/index.html", std::string_view(k.header));
        EXPECT_STREQ(wrongMethod.reason, "wrong response");
    }
}

}  // namespace

namespace {

// A response that differs from the right one in a single hex digit, at each
// place: a compare that looked at only some digits would let such a guess in.
TEST_F(RtspDigestAuthenticatorTest, RefusesAResponseWrongInAnyOneDigit) {
    for (const DigestAlgorithm algorithm : {DigestAlgorithm::Md5, DigestAlgorithm::Sha256}) {
        const std::string right = HeaderWith([algorithm](Attempt& a) {
            a.algorithm = algorithm;
            a.algorithmParameter = DigestHash::Name(algorithm);
        });
        const size_t at = right.find("response=\"") + 10;
        // 32 digits for MD5 and 64 for SHA-256, so 96 wrong responses are tried in all.
        for (size_t digit = 0; digit < DigestHash::HexLength(algorithm); ++digit) {
            SCOPED_TRACE(testing::Message() << DigestHash::Name(algorithm) << " digit " << digit);
            std::string wrong = right;
            // Gives a different digit in each case: 0 becomes 1 and anything else becomes 0. It
            // stays valid hex, so the refusal comes from the comparison and not from a malformed
            // value.
            wrong[at + digit] = wrong[at + digit] == '0' ? '1' : '0';
            // A fresh authenticator per digit keeps the failures from adding up to the limit, and
            // the reset counter makes it issue the nonce-1 the header names.
            issued = 0;
            RtspDigestAuthenticator authenticator = MakeAuthenticator();
            const auto decision = authenticator.Check("DESCRIBE", kUri, wrong);
            EXPECT_EQ(decision.verdict, Verdict::Failed);
            EXPECT_STREQ(decision.reason, "wrong response");
        }
    }
}

}  // namespace
