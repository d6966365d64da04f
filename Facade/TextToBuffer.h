// Copies text into a caller's C buffer for the C interface.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// Writes at most size - 1 characters and a terminating NUL (nothing when the
// buffer is null or size is not positive). Returns the full length of `text`,
// so a result >= size tells the caller the copy was cut short.
inline int32_t TextToBuffer(const std::string& text, char* buffer, int32_t size) {
    const auto length = static_cast<int32_t>(text.size());
    if (buffer == nullptr || size <= 0) return length;
    const int32_t copied = length < size ? length : size - 1;
    std::memcpy(buffer, text.data(), static_cast<size_t>(copied));
    buffer[copied] = '\0';
    return length;
}
