#include "StreamServer/rtsp/RtspFramer.h"

#include <charconv>

#include "StreamServer/rtsp/RtspRequest.h"

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr char kInterleavedMark = '$';

std::optional<size_t> DecimalLength(std::string_view value) {
    size_t length = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, length);
    if (value.empty() || error != std::errc() || stop != end) return std::nullopt;
    return length;
}

// The Content-Length of a head: 0 without the header, nothing when one is not
// a decimal number or two differ (which one the peer meant is unknown, and
// guessing lets a request be smuggled past whoever guesses the other way).
std::optional<size_t> BodyLength(std::string_view head) {
    std::optional<size_t> length;
    std::string_view rest = head;
    while (const std::optional<std::string_view> value = RtspRequest::FindHeader(rest, "Content-Length")) {
        const std::optional<size_t> found = DecimalLength(*value);
        if (!found || (length && *length != *found)) return std::nullopt;
        length = found;
        // The search goes on after the line just read; its own line end ends the first line of rest.
        rest = head.substr(static_cast<size_t>(value->data() - head.data()));
    }
    return length.value_or(0);
}

std::optional<std::string> CSeqOf(std::string_view head) {
    const std::optional<std::string_view> value = RtspRequest::FindHeader(head, "CSeq");
    return value ? RtspRequest::CSeqDigits(*value) : std::nullopt;
}

}  // namespace

std::optional<RtspFramer::Message> RtspFramer::Next() {
    SkipEmptyLines();
    if (buffer.empty()) return std::nullopt;
    return buffer.front() == kInterleavedMark ? NextInterleaved() : NextRequest();
}

void RtspFramer::SkipEmptyLines() {
    // Some clients send a bare CRLF between requests (or as a keep-alive).
    size_t skip = 0;
    while (skip < buffer.size() && (buffer[skip] == '\r' || buffer[skip] == '\n')) ++skip;
    if (skip == 0) return;
    buffer.erase(0, skip);
    scanned = 0;
}

std::optional<RtspFramer::Message> RtspFramer::NextInterleaved() {
    //   byte 0 '$', byte 1 channel, bytes 2-3 payload length (big-endian), payload
    if (buffer.size() < kInterleavedHeaderSize) return std::nullopt;
    const size_t length = static_cast<uint8_t>(buffer[2]) << 8 | static_cast<uint8_t>(buffer[3]);
    if (buffer.size() < kInterleavedHeaderSize + length) return std::nullopt;
    Message message;
    message.kind = Kind::Interleaved;
    message.channel = static_cast<uint8_t>(buffer[1]);
    message.payload = buffer.substr(kInterleavedHeaderSize, length);
    buffer.erase(0, kInterleavedHeaderSize + length);
    return message;
}

std::optional<RtspFramer::Message> RtspFramer::Refuse(Kind kind, std::string_view head) {
    Message message;
    message.kind = kind;
    message.cseq = CSeqOf(head);
    buffer.clear();
    scanned = 0;
    return message;
}

std::optional<RtspFramer::Message> RtspFramer::NextRequest() {
    // Earlier receives were searched already; the end may straddle their last bytes.
    const size_t from = scanned > kHeadEnd.size() ? scanned - kHeadEnd.size() : 0;
    const size_t end = buffer.find(kHeadEnd, from);
    scanned = end == std::string::npos ? buffer.size() : 0;
    // Without its end within kMaxHeadSize bytes a head can only grow past the bound.
    const bool tooLarge =
        end == std::string::npos ? buffer.size() >= kMaxHeadSize : end + kHeadEnd.size() > kMaxHeadSize;
    if (tooLarge) return Refuse(Kind::TooLarge, std::string_view(buffer).substr(0, kMaxHeadSize));
    if (end == std::string::npos) return std::nullopt;
    const size_t headSize = end + kHeadEnd.size();
    const std::string_view head = std::string_view(buffer).substr(0, headSize);
    const std::optional<size_t> bodyLength = BodyLength(head);
    if (!bodyLength) return Refuse(Kind::BadLength, head);
    if (*bodyLength > kMaxBodySize) return Refuse(Kind::TooLarge, head);
    if (buffer.size() < headSize + *bodyLength) {
        scanned = 0;  // the next search finds this head's end again
        return std::nullopt;
    }
    Message message;
    message.text = buffer.substr(0, headSize + *bodyLength);
    buffer.erase(0, headSize + *bodyLength);
    return message;
}
