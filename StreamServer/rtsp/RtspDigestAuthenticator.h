// Digest access control of one RTSP connection (RFC 7616, with the RFC 2617
// MD5 form every RTSP client implements): issues the connection's nonce,
// writes the challenges and checks each request's Authorization. Basic is
// never offered or accepted. Pure: the clock and the nonce source are
// injected. Lives on the RTSP server thread, one instance per connection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "StreamServer/rtsp/DigestAuthorization.h"
#include "StreamServer/rtsp/DigestCredentials.h"

class RtspDigestAuthenticator {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using NonceSource = std::function<std::string()>;

    static constexpr const char* kRealm = "nuvstream";
    // A nonce goes stale this long after it was last issued or accepted.
    static constexpr std::chrono::seconds kNonceLifetime{60};
    // Wrong responses after which the connection is closed.
    static constexpr int kMaxFailures = 5;

    enum class Verdict {
        Accepted,
        Challenged,  // no Authorization: answered 401, not counted as a failure
        Stale,       // right response to an expired nonce: 401 with stale=true and a new nonce
        Failed,      // a wrong or unusable Authorization: 401, counted
    };
    struct Decision {
        Verdict verdict = Verdict::Challenged;
        // Why the request was not accepted, for the log; never holds client text.
        const char* reason = nullptr;
    };

    explicit RtspDigestAuthenticator(std::shared_ptr<const DigestCredentials> credentials,
                                     Clock clock = std::chrono::steady_clock::now,
                                     NonceSource nonceSource = RandomNonce);

    // method and uri: the request line's; authorization: the header's value.
    Decision Check(std::string_view method, std::string_view uri, std::optional<std::string_view> authorization);
    // The two WWW-Authenticate header lines, SHA-256 first, each ending in
    // CRLF, for the nonce the last Check left current.
    std::string Challenges(bool stale) const;
    // True once kMaxFailures wrong responses came on this connection.
    bool ShouldClose() const { return failures >= kMaxFailures; }

    // 128 bits from getrandom(2) as 32 lower-case hex digits.
    static std::string RandomNonce();

private:
    // Checks a parsed Digest value; reason set when it fails.
    Decision Verify(const DigestAuthorization& authorization, std::string_view method, std::string_view uri) const;
    // knownUser false: computed from a fixed stand-in for the user's digest.
    std::string ExpectedResponse(const DigestAuthorization& authorization, DigestAlgorithm algorithm,
                                 std::string_view method, bool knownUser) const;
    bool NonceExpired() const;
    // The answer to a refused request carries a fresh or re-issued nonce.
    Decision Refuse(Decision decision);

    std::shared_ptr<const DigestCredentials> credentials;
    Clock clock;
    NonceSource nonceSource;
    std::string nonce;
    std::chrono::steady_clock::time_point nonceTouched;
    int failures = 0;
};
