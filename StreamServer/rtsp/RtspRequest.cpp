/*
 * Turns the text of one RTSP message into an RtspRequest, and looks up single headers in heads
 * that may still be arriving. Parse cuts the message at its first empty line, checks the head for
 * stray bytes, then reads the request line, the headers and the CSeq in turn. An error is noted
 * and reading goes on, so that even a refusal can carry the request's CSeq. FindHeader walks the
 * raw text without building a request, but splits lines and compares names with the same helpers
 * as Parse.
 */
#include "StreamServer/rtsp/RtspRequest.h"

#include <algorithm>

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr std::string_view kVersion = "RTSP/1.0";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Text of nothing but blanks becomes empty. The result is a view into the caller's text, not a
// copy.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Splits "name: value"; false when there is no colon or no name, or the name
// holds a blank (also a folded continuation line).
bool SplitHeader(std::string_view line, std::string_view* name, std::string_view* value) {
    // The first colon divides the line, so later ones, as in a URL, stay in the value.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    *name = line.substr(0, colon);
    // The name has been written by now, so the outputs mean something only when the result is
    // true.
    if (std::any_of(name->begin(), name->end(), IsBlank)) return false;
    *value = Trim(line.substr(colon + 1));
    return true;
}

// A CR or LF that is not part of a CRLF, or a zero byte: such bytes could end
// a line early when a value is repeated, so the request is refused.
bool HasStrayControl(std::string_view head) {
    for (size_t i = 0; i < head.size(); ++i) {
        const char c = head[i];
        if (c == '\0') return true;
        // A CR as the very last byte counts as stray too. Parse cuts the head before its closing
        // CRLFCRLF, so a well-formed head does not end in one.
        if (c == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) return true;
        if (c == '\n' && (i == 0 || head[i - 1] != '\r')) return true;
    }
    return false;
}

bool ParseRequestLine(std::string_view line, RtspRequest& request) {
    const size_t first = line.find(' ');
    if (first == std::string_view::npos) return false;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
    request.method = std::string(line.substr(0, first));
    request.url = std::string(line.substr(first + 1, second - first - 1));
    request.version = std::string(line.substr(second + 1));
    // Two spaces in a row pass the count above but leave the URL empty, which is caught here.
    return !request.method.empty() && !request.url.empty() && !request.version.empty();
}

void Fail(RtspRequest& request, RtspRequest::Error error, const char* reason) {
    if (request.error != RtspRequest::Error::None) return;  // the first error found is reported
    request.error = error;
    request.errorReason = reason;
}

}  // namespace

bool RtspRequest::NamesEqual(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::optional<std::string> RtspRequest::CSeqDigits(std::string_view value) {
    if (value.empty() || value.size() > kMaxCSeqDigits || !std::all_of(value.begin(), value.end(), IsDigit))
        return std::nullopt;
    // The digits stay text, so an answer repeats them exactly: "007" does not become "7".
    return std::string(value);
}

// The view returned points into head. An empty line does not stop the walk, so head must not reach
// into a body.
std::optional<std::string_view> RtspRequest::FindHeader(std::string_view head, std::string_view name) {
    size_t at = head.find(kLineEnd);
    while (at != std::string_view::npos) {
        const size_t start = at + kLineEnd.size();
        at = head.find(kLineEnd, start);
        if (at == std::string_view::npos) break;  // an incomplete last line is not read
        std::string_view lineName, value;
        if (SplitHeader(head.substr(start, at - start), &lineName, &value) && NamesEqual(lineName, name)) return value;
    }
    return std::nullopt;
}

// The view points into this request's own strings and is good only while they stay unchanged.
std::optional<std::string_view> RtspRequest::Header(std::string_view name) const {
    for (const auto& [headerName, value] : headers) {
        if (NamesEqual(headerName, name)) return std::string_view(value);
    }
    return std::nullopt;
}

RtspRequest RtspRequest::Parse(std::string_view message) {
    RtspRequest request;
    const size_t headEnd = message.find(kHeadEnd);
    // Without an empty line headEnd is npos, and the whole message is taken as the head.
    std::string_view head = message.substr(0, headEnd);
    if (headEnd != std::string_view::npos) request.body = std::string(message.substr(headEnd + kHeadEnd.size()));
    if (HasStrayControl(head)) Fail(request, Error::BadRequest, "CR, LF or zero byte inside a line");

    const size_t lineEnd = head.find(kLineEnd);
    if (!ParseRequestLine(head.substr(0, lineEnd), request)) Fail(request, Error::BadRequest, "no request line");
    for (size_t at = lineEnd; at != std::string_view::npos;) {
        const size_t start = at + kLineEnd.size();
        at = head.find(kLineEnd, start);
        // The last line has no CRLF of its own after the cut and is read to the end of the head. A
        // head passed alone must therefore not end in CRLF, or an empty header line would be
        // refused.
        const std::string_view line =
            head.substr(start, at == std::string_view::npos ? head.size() - start : at - start);
        std::string_view name, value;
        if (!SplitHeader(line, &name, &value)) {
            Fail(request, Error::BadRequest, "header line without a name and colon");
            continue;
        }
        request.headers.emplace_back(name, value);
    }
    // Looked up even after an error, so that the refusal can name it.
    const std::optional<std::string_view> cseq = request.Header("CSeq");
    if (cseq) request.cseq = CSeqDigits(*cseq);
    // A version is judged only on a request that could be read; otherwise a broken line would be
    // answered as a wrong version.
    if (request.error == Error::None && request.version != kVersion)
        Fail(request, Error::VersionNotSupported, "version other than RTSP/1.0");
    // A request that ends without an error therefore has a CSeq, which the request processor
    // counts on when it dereferences it.
    if (!request.cseq) Fail(request, Error::BadRequest, cseq ? "CSeq is no decimal number" : "no CSeq");
    return request;
}
