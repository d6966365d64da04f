// The notices the library hands its host: client bytes made printable before
// they leave, and the sink that is replaced or dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Logging/HostNotice.h"

namespace {

struct PrintableCase {
    // May hold a zero byte, so such a row gives its length: "nul\0end" is 3 + 1 + 3 = 7 bytes, and
    // without the 7 the string would end at "nul".
    std::string bytes;
    size_t maxBytes;
    std::string expected;
};

// Quotes and backslashes are escaped too, so the text can stand inside quotes. A cut adds three
// dots on top of the limit: "abcdef" with 4 gives "abcd...", seven characters.
TEST(HostNoticeTest, PrintableEscapesEverythingATerminalCouldTakeAsACommand) {
    const std::vector<PrintableCase> cases{
        {"Lavf59.27.100", 64, "Lavf59.27.100"},
        {"a\x1b[2Jb", 64, "a\\x1b[2Jb"},
        {std::string("nul\0end", 7), 64, "nul\\x00end"},
        {"quote\" back\\slash", 64, "quote\\x22 back\\x5cslash"},
        {"\r\n\t\x7f", 64, "\\x0d\\x0a\\x09\\x7f"},
        {"\xc3\xa9t\xc3\xa9", 64, "\\xc3\\xa9t\\xc3\\xa9"},
        {"abcdef", 4, "abcd..."},
        {"", 64, ""},
    };
    for (const PrintableCase& c : cases) EXPECT_EQ(HostNotice::Printable(c.bytes, c.maxBytes), c.expected) << c.bytes;
}

TEST(HostNoticeTest, PostReachesTheLatestSinkOnly) {
    // The sink holds a reference to this vector, so it has to be dropped before the test returns.
    std::vector<std::string> seen;
    HostNotice::Post(HostNotice::Kind::ViewerBusy, "10.0.0.1");  // no sink: dropped
    HostNotice::SetSink([&seen](HostNotice::Kind kind, const std::string& address, const std::string& detail) {
        seen.push_back(std::string(HostNotice::KindName(static_cast<int32_t>(kind))) + " " + address + " " + detail);
    });
    HostNotice::Post(HostNotice::Kind::LoginFailed, "10.0.0.2", "bob");
    HostNotice::Post(HostNotice::Kind::LockedOut, "10.0.0.3");
    // An empty function takes the sink away, so the post after it must leave no trace.
    HostNotice::SetSink({});
    HostNotice::Post(HostNotice::Kind::ViewerBusy, "10.0.0.4");
    // The second entry ends in a space because LockedOut was posted without a detail.
    EXPECT_EQ(seen, (std::vector<std::string>{"LoginFailed 10.0.0.2 bob", "LockedOut 10.0.0.3 "}));
    EXPECT_STREQ(HostNotice::KindName(0), "Unknown");
}

}  // namespace
