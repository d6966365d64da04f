// The host's notice lines: their words, and the rate limit per kind that
// keeps a flood of refusals from flooding the terminal or the journal.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Host/NoticeLines.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(NoticeLinesTest, NamesThePeerAndWhatItSent) {
    EXPECT_EQ(NoticeLines::Text(1, "10.0.0.7", "Lavf59"),
              "viewer 10.0.0.7 (\"Lavf59\") refused (503): another viewer is being served, one at a time");
    EXPECT_EQ(NoticeLines::Text(1, "10.0.0.7", ""),
              "viewer 10.0.0.7 refused (503): another viewer is being served, one at a time");
    EXPECT_EQ(NoticeLines::Text(2, "10.0.0.7", "bob"), "login failed from 10.0.0.7 as user \"bob\"");
    EXPECT_EQ(NoticeLines::Text(2, "10.0.0.7", ""), "login failed from 10.0.0.7");
    EXPECT_EQ(NoticeLines::Text(3, "10.0.0.7", ""), "locked out: 10.0.0.7 after repeated failed logins");
    EXPECT_EQ(NoticeLines::Text(3, "10.0.0.7", "bob"),
              "locked out: 10.0.0.7 after repeated failed logins (the last as user \"bob\")");
}

// A TLS server closes a busy newcomer without the plain-text 503.
TEST(NoticeLinesTest, SaysATlsViewerWasClosedUnanswered) {
    const std::string expected =
        "viewer 10.0.0.7 refused (closed unanswered over TLS): another viewer is being served, one at a time";
    EXPECT_EQ(NoticeLines::Text(1, "10.0.0.7", "", true), expected);
    NoticeLines lines(true);
    EXPECT_EQ(lines.Line(1, "10.0.0.7", "", NoticeLines::Clock::now()), expected);
    // Logins are the same over TLS.
    EXPECT_EQ(NoticeLines::Text(2, "10.0.0.7", "bob", true), "login failed from 10.0.0.7 as user \"bob\"");
}

TEST(NoticeLinesTest, HoldsBackABurstAndCountsItInTheNextLine) {
    NoticeLines lines;
    const auto start = NoticeLines::Clock::now();
    for (int i = 0; i < NoticeLines::kBurst; ++i) EXPECT_TRUE(lines.Line(2, "10.0.0.7", "", start)) << i;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(lines.Line(2, "10.0.0.7", "", start + milliseconds(i))) << i;
    // Another kind has a budget of its own.
    EXPECT_TRUE(lines.Line(1, "10.0.0.8", "", start));
    const std::optional<std::string> next = lines.Line(2, "10.0.0.7", "", start + NoticeLines::kRefill);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, "login failed from 10.0.0.7 (3 more like it not shown)");
    EXPECT_FALSE(lines.Line(2, "10.0.0.7", "", start + NoticeLines::kRefill));
    // A quiet spell refills the whole burst, and no more than it.
    const auto later = start + seconds(600);
    for (int i = 0; i < NoticeLines::kBurst; ++i) EXPECT_TRUE(lines.Line(2, "10.0.0.7", "", later)) << i;
    EXPECT_FALSE(lines.Line(2, "10.0.0.7", "", later));
}

}  // namespace
