// UTF-8 <-> wide text for the platform's UTF-16-style strings (wchar_t here).
#pragma once

#include <string>

class WideText {
public:
    static std::wstring FromUtf8(const std::string& text);
    static std::string ToUtf8(const std::wstring& text);
    static std::string ToUtf8(const wchar_t* text);
};
