/*
 * Decides for each RTSP request of one connection whether its Authorization is good. Check parses
 * the header, lets Verify compare it with the credentials and the connection's nonce, then tests
 * the nonce's age; each outcome but acceptance leaves through Refuse, which counts failures and
 * may replace the nonce. Challenges writes whatever nonce is then current, so it belongs after the
 * Check it answers.
 */
#include "StreamServer/rtsp/RtspDigestAuthenticator.h"

#include <sys/random.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>

#include "Logging/stringf.h"

namespace {

constexpr size_t kNonceBytes = 16;
constexpr size_t kNonceCountDigits = 8;

// Compares in time that depends on the lengths only, so a wrong response
// tells an attacker nothing about how many of its leading digits were right.
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Each differing bit is ORed in and stays set: '3' ^ '1' leaves 2, and no later equal pair
    // clears it.
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return difference == 0;
}

std::string Lowercase(std::string_view text) {
    std::string lower(text);
    // tolower is undefined for a negative char, so client bytes of 0x80 and above go through
    // unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Exactly eight hex digits pass: "00000001" does, "1" and "0000000g" do not.
bool IsNonceCount(std::string_view nc) {
    if (nc.size() != kNonceCountDigits) return false;
    for (const char c : nc) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The stand-in H(user:realm:password) for a user name that is not ours: a
// digest of the algorithm's length that no password is known to produce.
const std::string& DummyHa1(DigestAlgorithm algorithm) {
    // Both digests are made on the first call, whichever algorithm it asks for, and live on as
    // statics, so a reference can be returned.
    static const std::string md5 = DigestHash::Hex(DigestAlgorithm::Md5, {"unknown user", "nuvstream", ""});
    static const std::string sha256 = DigestHash::Hex(DigestAlgorithm::Sha256, {"unknown user", "nuvstream", ""});
    return algorithm == DigestAlgorithm::Md5 ? md5 : sha256;
}

}  // namespace

// The parameters have been moved from by the time the nonce is made, hence this->. The members are
// initialized in their declared order, so clock and nonceSource must stay declared before nonce
// and nonceTouched.
RtspDigestAuthenticator::RtspDigestAuthenticator(std::shared_ptr<const DigestCredentials> credentials, Clock clock,
                                                 NonceSource nonceSource)
    : credentials(std::move(credentials)),
      clock(std::move(clock)),
      nonceSource(std::move(nonceSource)),
      nonce(this->nonceSource()),
      nonceTouched(this->clock()) {}

std::string RtspDigestAuthenticator::RandomNonce() {
    uint8_t bytes[kNonceBytes];
    // An error (-1) and a short read both fail this test; the cast keeps the comparison signed.
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // A guessable nonce would be worse than no connection.
        throw std::runtime_error("getrandom failed for a Digest nonce");
    }
    std::string hex;
    for (const uint8_t byte : bytes) hex += stringf("%02x", byte);
    return hex;
}

RtspDigestAuthenticator::Decision RtspDigestAuthenticator::Check(std::string_view method, std::string_view uri,
                                                                 std::optional<std::string_view> authorization) {
    if (!authorization) return Refuse({Verdict::Challenged, "no Authorization header"});
    const DigestAuthorization parsed = DigestAuthorization::Parse(*authorization);
    if (parsed.status == DigestAuthorization::Status::OtherScheme) {
        return Refuse({Verdict::Failed, "not the Digest scheme"});
    }
    if (parsed.status == DigestAuthorization::Status::Malformed) {
        return Refuse({Verdict::Failed, "malformed Authorization header"});
    }
    // The response is judged before the nonce's age, so Stale is told only to a client that knew
    // the password; a wrong response to an old nonce is an ordinary, counted failure.
    const Decision decision = Verify(parsed, method, uri);
    if (decision.verdict != Verdict::Accepted) return Refuse(decision);
    if (NonceExpired()) return Refuse({Verdict::Stale, "stale nonce"});
    // Acceptance restarts the lifetime: with requests accepted at 0, 50 and 100 s the nonce
    // expires at 160 s, not at 60.
    nonceTouched = clock();
    return decision;
}

RtspDigestAuthenticator::Decision RtspDigestAuthenticator::Verify(const DigestAuthorization& authorization,
                                                                  std::string_view method, std::string_view uri) const {
    const auto& a = authorization;
    // The dereferences below and in ExpectedResponse rely on this check, and for nc and cnonce on
    // the qop check.
    if (!a.username || !a.realm || !a.nonce || !a.uri || !a.response) return {Verdict::Failed, "missing parameter"};
    // A client that names no algorithm means MD5, the default of the Digest standard.
    const std::optional<DigestAlgorithm> algorithm =
        a.algorithm ? DigestHash::FromName(*a.algorithm) : std::optional(DigestAlgorithm::Md5);
    if (!algorithm) return {Verdict::Failed, "unsupported algorithm"};
    if (a.qop && (*a.qop != "auth" || !a.nc || !IsNonceCount(*a.nc) || !a.cnonce)) {
        return {Verdict::Failed, "unsupported qop"};
    }
    if (*a.realm != credentials->Realm()) return {Verdict::Failed, "wrong realm"};
    // Only the current nonce counts: once Refuse has replaced it, a response to the old one fails
    // here.
    if (*a.nonce != nonce) return {Verdict::Failed, "nonce not issued on this connection"};
    if (*a.uri != uri) return {Verdict::Failed, "uri does not match the request"};
    // An unknown user costs the same hashing and compare as a wrong password,
    // so the time of the answer does not tell which user names exist.
    const bool knownUser = *a.username == credentials->User();
    const bool rightResponse =
        ConstantTimeEquals(Lowercase(*a.response), ExpectedResponse(a, *algorithm, method, knownUser));
    // Tested after the compare, and on its own, so an unknown user is refused whatever the compare
    // gave.
    if (!knownUser) return {Verdict::Failed, "unknown user"};
    if (!rightResponse) return {Verdict::Failed, "wrong response"};
    return {Verdict::Accepted, nullptr};
}

// ha2 binds the response to method and uri, so one computed for DESCRIBE does not fit SETUP. With
// a qop, the client's nc and cnonce are hashed in as well; without one the older three-part form
// is used, which the challenges here invite since they offer no qop.
std::string RtspDigestAuthenticator::ExpectedResponse(const DigestAuthorization& a, DigestAlgorithm algorithm,
                                                      std::string_view method, bool knownUser) const {
    const std::string ha2 = DigestHash::Hex(algorithm, {method, *a.uri});
    const std::string& ha1 = knownUser ? credentials->Ha1(algorithm) : DummyHa1(algorithm);
    if (a.qop) return DigestHash::Hex(algorithm, {ha1, *a.nonce, *a.nc, *a.cnonce, *a.qop, ha2});
    return DigestHash::Hex(algorithm, {ha1, *a.nonce, ha2});
}

bool RtspDigestAuthenticator::NonceExpired() const { return clock() - nonceTouched >= kNonceLifetime; }

// The age must be tested before nonceTouched is reset, or the nonce would never expire. A nonce
// still in its lifetime is issued again, so a client already computing a response to it is not
// thrown off.
RtspDigestAuthenticator::Decision RtspDigestAuthenticator::Refuse(Decision decision) {
    if (decision.verdict == Verdict::Failed) ++failures;
    if (NonceExpired()) nonce = nonceSource();
    nonceTouched = clock();
    return decision;
}

// stale=true tells the client that its password was right and it can retry with the new nonce
// without asking the user again.
std::string RtspDigestAuthenticator::Challenges(bool stale) const {
    std::string challenges;
    for (const DigestAlgorithm algorithm : {DigestAlgorithm::Sha256, DigestAlgorithm::Md5}) {
        challenges += stringf("WWW-Authenticate: Digest realm=\"%s\", nonce=\"%s\", algorithm=%s%s\r\n",
                              credentials->Realm().c_str(), nonce.c_str(), DigestHash::Name(algorithm),
                              stale ? ", stale=true" : "");
    }
    return challenges;
}
