// Feeds arbitrary Authorization header values to the Digest parser and to a
// connection's authenticator. Checks that a parsed value survives being
// written back and parsed again, that nothing a client sends reaches the
// challenges, and that a header the fuzzer cannot know the answer to is never
// accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "StreamServer/DigestAuthorization.h"
#include "StreamServer/RtspDigestAuthenticator.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void Append(std::string& text, const char* name, const std::optional<std::string>& value) {
    if (!value) return;
    text += std::string(", ") + name + "=\"";
    for (const char c : *value) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    text += '"';
}

// The parsed fields written back in the canonical quoted form.
std::string Write(const DigestAuthorization& a) {
    std::string text = "Digest x=\"\"";
    Append(text, "username", a.username);
    Append(text, "realm", a.realm);
    Append(text, "nonce", a.nonce);
    Append(text, "uri", a.uri);
    Append(text, "response", a.response);
    Append(text, "algorithm", a.algorithm);
    Append(text, "qop", a.qop);
    Append(text, "nc", a.nc);
    Append(text, "cnonce", a.cnonce);
    return text;
}

bool SameFields(const DigestAuthorization& a, const DigestAuthorization& b) {
    return a.username == b.username && a.realm == b.realm && a.nonce == b.nonce && a.uri == b.uri &&
           a.response == b.response && a.algorithm == b.algorithm && a.qop == b.qop && a.nc == b.nc &&
           a.cnonce == b.cnonce;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto credentials =
        std::make_shared<const DigestCredentials>("viewer", RtspDigestAuthenticator::kRealm, "s3cret");
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const DigestAuthorization parsed = DigestAuthorization::Parse(input);
    if (parsed.status == DigestAuthorization::Status::Parsed) {
        const DigestAuthorization again = DigestAuthorization::Parse(Write(parsed));
        Check(again.status == DigestAuthorization::Status::Parsed && SameFields(parsed, again));
    } else {
        Check(!parsed.username && !parsed.nonce && !parsed.response);
    }

    RtspDigestAuthenticator authenticator(credentials);
    const std::string challenges = authenticator.Challenges(false);
    for (int attempt = 0; attempt < RtspDigestAuthenticator::kMaxFailures; ++attempt) {
        const auto decision = authenticator.Check("DESCRIBE", "rtsp://127.0.0.1:8086/", input);
        // The nonce is random: no fixed input can carry the right response.
        Check(decision.verdict == RtspDigestAuthenticator::Verdict::Failed && decision.reason != nullptr);
    }
    Check(authenticator.ShouldClose());
    Check(authenticator.Challenges(false) == challenges);
    return 0;
}
