// Client bytes as the log may show them: one line that no client can turn
// into a forged record or a terminal escape. Printable ASCII and well-formed
// UTF-8 stay as they are (but for the C1 controls); CR, LF and TAB become \r, \n and \t, a backslash
// \\, and every other control byte or byte outside well-formed UTF-8 \xNN.
// Pure; callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class LogSafeText {
public:
    static std::string Escape(std::string_view text);
    // Escape of at most maxBytes of text, with "... (N more bytes)" when cut.
    static std::string EscapeBounded(std::string_view text, size_t maxBytes);

private:
    // Length of the well-formed UTF-8 sequence of two or more bytes that
    // starts text; 0 when there is none.
    static size_t Utf8SequenceLength(std::string_view text);
};
