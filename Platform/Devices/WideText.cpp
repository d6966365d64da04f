/*
 * Converts between UTF-8 and wide strings, one wchar_t per code point. Decoding replaces stray or
 * cut-off sequences with U+FFFD rather than failing.
 */
#include "Platform/Devices/WideText.h"

namespace {

// Picks the length by the size of the code point, then spreads its bits in groups of six: U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::wstring WideText::FromUtf8(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // The mask strips the length marker from the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes.
        char32_t c = extra ? lead & (0x3F >> extra) : lead;
        if (lead >= 0x80 && lead < 0xC0) c = 0xFFFD;  // stray continuation byte
        size_t j = 1;
        for (; j <= static_cast<size_t>(extra) && i + j < text.size(); ++j) {
            const auto next = static_cast<unsigned char>(text[i + j]);
            // The offending byte is not consumed, so E2 41 gives U+FFFD followed by "A".
            if ((next & 0xC0) != 0x80) break;
            c = (c << 6) | (next & 0x3F);
        }
        if (j <= static_cast<size_t>(extra)) c = 0xFFFD;  // truncated sequence
        out.push_back(static_cast<wchar_t>(c));
        // j is at least 1, so the loop always advances.
        i += j;
    }
    return out;
}

std::string WideText::ToUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) AppendUtf8(&out, static_cast<char32_t>(c));
    return out;
}

// Null gives an empty string.
std::string WideText::ToUtf8(const wchar_t* text) { return text ? ToUtf8(std::wstring(text)) : std::string(); }
