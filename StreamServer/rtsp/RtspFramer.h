// Cuts the byte stream of one RTSP connection into whole messages: requests
// (head up to the first CRLFCRLF plus Content-Length bytes of body) and
// interleaved frames ("$", channel, 16-bit length, payload). Bytes in,
// messages out; no socket. Memory stays bounded: a head may hold
// kMaxHeadSize bytes, a body kMaxBodySize, a frame 4 + 65535. Lives on the
// RTSP server thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class RtspFramer {
public:
    // The whole head, its CRLFCRLF included.
    static constexpr size_t kMaxHeadSize = 8192;
    static constexpr size_t kMaxBodySize = 65536;
    static constexpr size_t kInterleavedHeaderSize = 4;

    enum class Kind {
        Request,      // text: head and body
        Interleaved,  // channel and payload
        TooLarge,     // the head or the announced body is over its bound; cseq if one was read
        BadLength,    // a Content-Length is no decimal number, or two differ; cseq if one was read
    };

    struct Message {
        Kind kind = Kind::Request;
        std::string text;
        uint8_t channel = 0;
        std::string payload;
        std::optional<std::string> cseq;
    };

    // Adds received bytes; call Next until it returns nothing before adding more,
    // so the buffer never holds more than one incomplete message and one receive.
    void Append(std::string_view bytes) { buffer.append(bytes); }
    // The next complete message, or nothing when more bytes are needed. After
    // TooLarge or BadLength the stream cannot be followed: the caller closes.
    std::optional<Message> Next();
    // Bytes held that do not yet form a message.
    size_t Buffered() const { return buffer.size(); }
    void Reset() {
        buffer.clear();
        scanned = 0;
    }

private:
    std::optional<Message> NextInterleaved();
    std::optional<Message> Refuse(Kind kind, std::string_view head);
    std::optional<Message> NextRequest();
    void SkipEmptyLines();

    std::string buffer;
    // How much of an unfinished head has been searched for its end.
    size_t scanned = 0;
};
