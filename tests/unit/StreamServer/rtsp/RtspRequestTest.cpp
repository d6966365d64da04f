/*
 * Feeds literal RTSP text to the parser and checks what comes back. A complete request must yield
 * its parts, a malformed one an error that still carries a usable CSeq, and a head that is still
 * arriving must be searchable by header name.
 */
#include "StreamServer/rtsp/RtspRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RtspRequestTest, ReadsTheLineHeadersAndBody) {
    const RtspRequest request = RtspRequest::Parse(
        "SET_PARAMETER rtsp://h:8086/ RTSP/1.0\r\nCSeq:  42 \r\nauthorization: Digest a=\"b, c\"\r\n"
        "X-Twice: first\r\nx-twice: second\r\nEmpty:\r\nContent-Length: 5\r\n\r\nab\r\nc");
    EXPECT_EQ(request.error, RtspRequest::Error::None);
    EXPECT_EQ(request.method, "SET_PARAMETER");
    EXPECT_EQ(request.url, "rtsp://h:8086/");
    EXPECT_EQ(request.version, "RTSP/1.0");
    // The blanks around the value are trimmed, so "  42 " becomes "42"; the value stays text.
    EXPECT_EQ(request.cseq, std::optional<std::string>("42"));
    EXPECT_EQ(request.Header("Authorization"), std::optional<std::string_view>("Digest a=\"b, c\""));
    EXPECT_EQ(request.Header("X-TWICE"), std::optional<std::string_view>("first")) << "the first of a name";
    EXPECT_EQ(request.Header("empty"), std::optional<std::string_view>(""));
    EXPECT_EQ(request.Header("Session"), std::nullopt);
    // The body is cut by Content-Length, not by line ends: a, b, CR, LF and c make the 5 bytes.
    EXPECT_EQ(request.body, "ab\r\nc");
    EXPECT_EQ(request.headers.size(), 6u);
}

TEST(RtspRequestTest, KeepsAValidCSeqWhenTheRequestIsMalformed) {
    const struct {
        const char* text;
        RtspRequest::Error error;
        // The CSeq survives an earlier bad line, as in the folded case, but not a bad value: -7
        // and the 19-digit number give none, though the latter would fit a signed 64-bit integer.
        std::optional<std::string> cseq;
    } cases[] = {
        {"OPTIONS * RTSP/1.0\r\nCSeq: 7\r\nno colon here\r\n\r\n", RtspRequest::Error::BadRequest, "7"},
        {"OPTIONS * RTSP/1.1\r\nCSeq: 7\r\n\r\n", RtspRequest::Error::VersionNotSupported, "7"},
        {"OPTIONS * RTSP/1.0\r\nCSeq: -7\r\n\r\n", RtspRequest::Error::BadRequest, std::nullopt},
        {"OPTIONS * RTSP/1.0\r\nCSeq: 1234567890123456789\r\n\r\n", RtspRequest::Error::BadRequest, std::nullopt},
        {"OPTIONS * RTSP/1.0\r\nFolded: a\r\n b\r\nCSeq: 7\r\n\r\n", RtspRequest::Error::BadRequest, "7"},
    };
    for (const auto& c : cases) {
        const RtspRequest request = RtspRequest::Parse(c.text);
        EXPECT_EQ(request.error, c.error) << c.text;
        EXPECT_NE(request.errorReason, nullptr) << c.text;
        EXPECT_EQ(request.cseq, c.cseq) << c.text;
    }
}

TEST(RtspRequestTest, FindHeaderReadsOnlyCompleteLinesOfAnUnfinishedHead) {
    const std::string head = "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 12";
    EXPECT_EQ(RtspRequest::FindHeader(head, "cseq"), std::optional<std::string_view>("3"));
    // No line end follows the 12 yet, so more digits could still arrive.
    EXPECT_EQ(RtspRequest::FindHeader(head, "Content-Length"), std::nullopt);
    EXPECT_EQ(RtspRequest::FindHeader("CSeq: 3\r\n", "CSeq"), std::nullopt) << "the first line is the request line";
}

}  // namespace
