/*
 * Turns untrusted bytes into a single printable log line. Escape walks the text once, copying
 * printable ASCII and whole UTF-8 sequences that Utf8SequenceLength accepts and escaping what is
 * left byte by byte. EscapeBounded cuts the input first and then runs the same walk. No state is
 * kept between calls.
 */
#include "Logging/LogSafeText.h"

#include <cstdint>

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexEscape(std::string& out, uint8_t byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0f];
}

bool IsContinuation(uint8_t byte) { return (byte & 0xc0) == 0x80; }

}  // namespace

size_t LogSafeText::Utf8SequenceLength(std::string_view text) {
    // RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF.
    const auto at = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = at(0);
    size_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        // Raising the floor makes C2 9B (a terminal's CSI) fail here, so Escape writes it as
        // \xc2\x9b.
        if (lead == 0xc2) low = 0xa0;  // U+0080..U+009F are the C1 control codes
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    // The size test comes first so that at(1) is not read past the end. Only the second byte has a
    // narrowed range; later ones need just the 10xxxxxx form.
    if (text.size() < length || at(1) < low || at(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(at(i))) return 0;
    }
    return length;
}

std::string LogSafeText::Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            // Doubled so that a client's literal \n cannot be mistaken for an escaped line feed.
            if (byte == '\\') out += '\\';
            out += static_cast<char>(byte);
            ++i;
            continue;
        }
        if (const size_t length = byte >= 0x80 ? Utf8SequenceLength(text.substr(i)) : 0; length > 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (byte) {
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default: AppendHexEscape(out, byte);
        }
        ++i;
    }
    return out;
}

std::string LogSafeText::EscapeBounded(std::string_view text, size_t maxBytes) {
    // The bound counts input bytes; escaping can make the result up to four times as long.
    if (text.size() <= maxBytes) return Escape(text);
    // A sequence cut at the bound shows as \xNN bytes, which is what it then is.
    return Escape(text.substr(0, maxBytes)) + "... (" + std::to_string(text.size() - maxBytes) + " more bytes)";
}
