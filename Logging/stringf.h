// printf-style formatting into a std::string.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

template <typename... Args>
std::string stringf(const char* format, Args... args) {
    // First pass measures, second pass writes n characters plus the terminator.
    const int length = std::snprintf(nullptr, 0, format, args...);
    if (length <= 0) return std::string();
    std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(length) + 1]);
    std::snprintf(buffer.get(), static_cast<size_t>(length) + 1, format, args...);
    return std::string(buffer.get(), static_cast<size_t>(length));
}

inline std::string stringf(const char* format) { return stringf("%s", format); }
