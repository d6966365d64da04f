// One parsed RTSP request: request line, headers and body, as the request
// engine and the authenticator read it. Plain value; parsing is pure.
//   request line: METHOD SP URL SP "RTSP/1.0" CRLF
//   header line:  name ":" value CRLF   (name case-insensitive, value trimmed)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct RtspRequest {
    enum class Error {
        None,
        BadRequest,           // 400: the message cannot be read, or CSeq is no decimal number
        VersionNotSupported,  // 505: another version than RTSP/1.0
    };

    Error error = Error::None;
    // Why the request is malformed, for the log; null when it is not.
    const char* errorReason = nullptr;
    std::string method;
    std::string url;
    std::string version;
    // In the order received; names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    // The digits of a valid CSeq header, even when the request has another error.
    std::optional<std::string> cseq;
    std::string body;

    // A whole message (head, CRLFCRLF, body) or a head alone.
    static RtspRequest Parse(std::string_view message);

    // The value of the first header of that name (case-insensitive).
    std::optional<std::string_view> Header(std::string_view name) const;

    // The value of the first header of that name among the complete header
    // lines of a head that may still be incomplete (the request line is skipped).
    static std::optional<std::string_view> FindHeader(std::string_view head, std::string_view name);
    // The digits of a CSeq value; nothing unless it is 1 to kMaxCSeqDigits decimal digits.
    static std::optional<std::string> CSeqDigits(std::string_view value);
    static bool NamesEqual(std::string_view a, std::string_view b);

    static constexpr size_t kMaxCSeqDigits = 18;
};
