#include "StreamServer/Base64.h"

#include <cstring>
#include <limits>
#include <new>

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::unique_ptr<char[]> Base64Encode(const uint8_t* data, int32_t length, int32_t* textLength) {
    if (length < 0 || (data == nullptr && length > 0)) return nullptr;
    const size_t groups = (static_cast<size_t>(length) + 2) / 3;
    const size_t characters = groups * 4;
    if (characters > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    std::unique_ptr<char[]> text(new (std::nothrow) char[characters + 1]());
    if (!text) return nullptr;

    char* o = text.get();
    for (size_t i = 0; i < static_cast<size_t>(length); i += 3) {
        const size_t remaining = static_cast<size_t>(length) - i;
        // 24 bits of up to three bytes, short groups filled with zero bytes.
        const uint32_t bits = (static_cast<uint32_t>(data[i]) << 16) |
                              (remaining > 1 ? static_cast<uint32_t>(data[i + 1]) << 8 : 0u) |
                              (remaining > 2 ? static_cast<uint32_t>(data[i + 2]) : 0u);
        *o++ = kAlphabet[(bits >> 18) & 0x3F];
        *o++ = kAlphabet[(bits >> 12) & 0x3F];
        *o++ = remaining > 1 ? kAlphabet[(bits >> 6) & 0x3F] : '=';
        *o++ = remaining > 2 ? kAlphabet[bits & 0x3F] : '=';
    }
    if (textLength) *textLength = static_cast<int32_t>(characters);
    return text;
}
