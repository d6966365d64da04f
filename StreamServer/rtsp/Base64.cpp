/*
 * Checks the input, sizes the text and leaves the encoding to libavutil.
 */
#include "StreamServer/rtsp/Base64.h"

#include <limits>
#include <new>

extern "C" {
#include <libavutil/base64.h>
}

std::unique_ptr<char[]> Base64Encode(const uint8_t* data, int32_t length, int32_t* textLength) {
    if (length < 0 || (data == nullptr && length > 0)) return nullptr;
    // Every started group of 3 bytes takes 4 characters: 4 bytes give (4 + 2) / 3 * 4 = 8, and 0
    // bytes give 0, an empty text.
    const size_t characters = (static_cast<size_t>(length) + 2) / 3 * 4;
    if (characters > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
    std::unique_ptr<char[]> text(new (std::nothrow) char[characters + 1]());
    if (!text) return nullptr;
    // The buffer holds exactly AV_BASE64_SIZE(length) bytes, so this cannot fail.
    av_base64_encode(text.get(), static_cast<int>(characters + 1), data, length);
    if (textLength) *textLength = static_cast<int32_t>(characters);
    return text;
}
