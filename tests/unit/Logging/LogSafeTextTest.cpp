/*
 * Checks how client bytes are turned into text that fits on one log line. A table of inputs goes
 * through Escape, one test a row, and a separate test covers EscapeBounded, which also limits the
 * length.
 */
#include "Logging/LogSafeText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct EscapeCase {
    // Becomes part of the test's name, so it must be unique and hold just letters, digits and
    // underscores.
    const char* name;
    std::string input;
    std::string shown;
};

class LogSafeTextTest : public ::testing::TestWithParam<EscapeCase> {};

// Well-formed UTF-8 stays as it is, while each byte of a malformed sequence is escaped on its own.
// The edges are tested from both sides: f4 8f bf bf, the last code point, is kept and f4 90 80 80
// is escaped; c2 9b is a control and c2 a0 is not.
TEST_P(LogSafeTextTest, ShowsClientBytesOnOneSafeLine) {
    EXPECT_EQ(LogSafeText::Escape(GetParam().input), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, LogSafeTextTest,
    ::testing::Values(
        EscapeCase{"plain", "DESCRIBE rtsp://10.0.0.1:8086/ RTSP/1.0", "DESCRIBE rtsp://10.0.0.1:8086/ RTSP/1.0"},
        EscapeCase{"line_ends", "a\r\nb\nc\rd", "a\\r\\nb\\nc\\rd"},
        // A header shaped like a record of the log stays inside its own record.
        EscapeCase{"forged_record", "X: 1\n2027-01-01 00:00:00.000 INFO  [1] [f@1] ok",
                   "X: 1\\n2027-01-01 00:00:00.000 INFO  [1] [f@1] ok"},
        EscapeCase{"terminal_escape", "\x1b[2J\x07", "\\x1b[2J\\x07"},
        EscapeCase{"zero_and_delete", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"}, EscapeCase{"tab", "a\tb", "a\\tb"},
        // Escaped input cannot pass for an escape the server made.
        EscapeCase{"backslash", "\\x1b", "\\\\x1b"},
        EscapeCase{"utf8_kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5",
                   "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5"},
        EscapeCase{"lone_continuation", "\x80", "\\x80"}, EscapeCase{"cut_sequence", "\xe2\x82", "\\xe2\\x82"},
        EscapeCase{"overlong", "\xc0\xaf", "\\xc0\\xaf"},
        EscapeCase{"overlong_three", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        EscapeCase{"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        EscapeCase{"past_unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        EscapeCase{"highest", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        // The C1 control codes are well-formed UTF-8, but controls all the same.
        EscapeCase{"c1_control", "\xc2\x9b", "\\xc2\\x9b"}, EscapeCase{"after_c1", "\xc2\xa0", "\xc2\xa0"}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return std::string(info.param.name); });

// The limit and the remainder count input bytes, before escaping: the second input has 10 bytes, 4
// are kept and 6 reported, though its line end would take four characters when escaped.
TEST(LogSafeTextBoundTest, CutsLongTextAndSaysHowMuchWasLeftOut) {
    EXPECT_EQ(LogSafeText::EscapeBounded("abc\n", 8), "abc\\n");
    EXPECT_EQ(LogSafeText::EscapeBounded("abcdefgh\r\n", 4), "abcd... (6 more bytes)");
}

}  // namespace
