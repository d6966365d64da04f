// Feeds arbitrary Authorization header values to the Digest parser, to a
// connection's authenticator and to the request engine with authentication
// on. Checks that a parsed value survives being written back and parsed
// again, that nothing a client sends reaches the challenges, the answer or the
// logged request, and that a header the fuzzer cannot know the answer to is
// never accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "StreamServer/rtsp/DigestAuthorization.h"
#include "StreamServer/rtsp/RtspDigestAuthenticator.h"
#include "StreamServer/rtsp/RtspRequestProcessor.h"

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

// Shorter texts may occur in an answer by chance.
constexpr size_t kMinEchoLength = 12;

// The header inside a DESCRIBE: refused with the same 401 as any wrong
// header on the connection (or 400 when it breaks the request), and never
// repeated in the logged head.
void CheckEngine(const std::shared_ptr<const DigestCredentials>& credentials, std::string_view value) {
    RtspRequestProcessor processor;
    RtspRequestProcessor::SessionFacts facts;
    facts.clientIp = "192.168.1.20";
    facts.serverIp = "192.168.1.10";
    facts.serverPort = "8086";
    facts.credentials = credentials;
    processor.BeginSession(facts);
    const std::string head = "DESCRIBE rtsp://192.168.1.10:8086/ RTSP/1.0\r\nCSeq: 1\r\nAuthorization: ";
    const std::string end = "\r\n\r\n";
    const auto reference = processor.Process(head + "Digest x=y" + end);
    const auto outcome = processor.Process(head + std::string(value) + end);
    if (outcome.response.rfind("RTSP/1.0 401 ", 0) == 0) {
        Check(outcome.response == reference.response);
    } else {
        Check(outcome.response.rfind("RTSP/1.0 400 ", 0) == 0);
    }
    // A value with a line end carries lines of its own, which the log may show.
    const bool oneLine = value.find_first_of("\r\n") == std::string_view::npos;
    if (oneLine && value.size() >= kMinEchoLength && reference.request.find(value) == std::string::npos) {
        Check(outcome.request.find(value) == std::string::npos);
    }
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
    CheckEngine(credentials, input);
    return 0;
}
