/*
 * Compares the compounds that RtcpPacketWriter produces with bytes written out by hand, then feeds
 * its output to RtcpPacketReader as a second opinion. A compound is a report followed by an SDES
 * packet with the CNAME, and a goodbye adds a BYE at the end. The writer fills a buffer given by
 * the caller and returns the number of bytes used, with 0 for a refusal.
 */
#include "StreamServer/rtcp/RtcpPacketWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "StreamServer/rtcp/RtcpPacketReader.h"

namespace {

// Each field has a distinct value that can be recognised in kSenderReport below, so a swapped or
// misplaced field shows up in the comparison.
RtcpSenderInfo Info() {
    RtcpSenderInfo info;
    info.ssrc = 0x11223344;
    // The upper half is 2208988800 s, the Unix epoch counted from 1900; the lower half is a binary
    // fraction, here one half.
    info.ntpTime = 0x83AA7E8080000000ull;
    info.rtpTime = 0xBB80;
    info.packetCount = 10;
    info.octetCount = 1000;
    return info;
}

const std::vector<uint8_t> kSenderReport = {
    0x80, 0xC8, 0x00, 0x06, 0x11, 0x22, 0x33, 0x44,  // V=2 RC=0 PT=200 length 6, SSRC
    0x83, 0xAA, 0x7E, 0x80, 0x80, 0x00, 0x00, 0x00,  // NTP seconds, fraction (.5 s)
    0x00, 0x00, 0xBB, 0x80, 0x00, 0x00, 0x00, 0x0A,  // RTP time, packets
    0x00, 0x00, 0x03, 0xE8,                          // octets
};

std::vector<uint8_t> Join(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// The SDES chunk ends its item list with 1 to 4 null octets up to a 32-bit boundary.
TEST(RtcpPacketWriterTest, WritesSenderReportWithCnamePaddedToWords) {
    // The item takes 2 bytes plus the text. With "a" that is 3, so one null fills the word; with
    // "ab" it is 4, already a full word, so four nulls follow and the packet grows to 16 bytes,
    // length 3.
    const struct {
        std::string cname;
        std::vector<uint8_t> sdes;
    } cases[] = {
        {"a", {0x81, 0xCA, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x01, 0x01, 'a', 0x00}},
        {"ab", {0x81, 0xCA, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 'a', 'b', 0x00, 0x00, 0x00, 0x00}},
        {"abc", {0x81, 0xCA, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0x01, 0x03, 'a', 'b', 'c', 0x00, 0x00, 0x00}},
        {"abcdef",  // a whole word of items still needs its terminating null octets
         {0x81, 0xCA, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44, 0x01, 0x06, 'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        std::array<uint8_t, RtcpPacketWriter::kMaxCompoundSize> out{};
        const uint32_t size = RtcpPacketWriter::WriteSenderReport(Info(), c.cname, out.data(), out.size());
        const std::vector<uint8_t> expected = Join(kSenderReport, c.sdes);
        // Only the first size bytes are compared; a refusal gives an empty vector and fails too.
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), expected) << c.cname;
    }
}

// RFC 3550 6.1 and 6.4: a compound starts with a report, an SR from a source
// that sent media, else an empty RR, even if a BYE is all it says.
TEST(RtcpPacketWriterTest, GoodbyeIsASenderReportOrAnEmptyReceiverReportCnameAndBye) {
    const std::vector<uint8_t> sdesAndBye = {0x81, 0xCA, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44,
                                             0x01, 0x02, 'a',  'b',  0,    0,    0,    0,      // SDES
                                             0x81, 0xCB, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44};  // BYE
    const struct {
        const char* name;
        std::optional<RtcpSenderInfo> sender;
        std::vector<uint8_t> report;
    } cases[] = {
        {"sent media", Info(), kSenderReport},
        {"sent nothing", std::nullopt, {0x80, 0xC9, 0x00, 0x01, 0x11, 0x22, 0x33, 0x44}},  // RR, RC=0
    };
    for (const auto& c : cases) {
        std::array<uint8_t, RtcpPacketWriter::kMaxCompoundSize> out{};
        // The SSRC is passed on its own because a source that sent nothing has no sender info to
        // take it from.
        const uint32_t size = RtcpPacketWriter::WriteGoodbye(0x11223344, c.sender, "ab", out.data(), out.size());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), Join(c.report, sdesAndBye)) << c.name;
    }
}

// The limits are exact. With "ab" the SDES takes 16 bytes, so a sender report needs 28 + 16 = 44
// and its goodbye 52, while a goodbye with an empty RR needs 8 + 16 + 8 = 32. One byte less must
// give 0.
TEST(RtcpPacketWriterTest, RefusesUnusableCnameOrShortBuffer) {
    std::array<uint8_t, RtcpPacketWriter::kMaxCompoundSize> out{};
    const std::string longest(RtcpPacketWriter::kMaxCnameLength, 'x');
    EXPECT_EQ(RtcpPacketWriter::WriteSenderReport(Info(), "", out.data(), out.size()), 0u);
    EXPECT_EQ(RtcpPacketWriter::WriteSenderReport(Info(), longest + "x", out.data(), out.size()), 0u);
    // kMaxCompoundSize is the size of a goodbye with the longest CNAME, so the same report without
    // its BYE is 8 bytes shorter.
    EXPECT_EQ(RtcpPacketWriter::WriteSenderReport(Info(), longest, out.data(), out.size()), out.size() - 8);
    EXPECT_EQ(RtcpPacketWriter::WriteGoodbye(1, Info(), longest, out.data(), out.size()), out.size());
    EXPECT_EQ(RtcpPacketWriter::WriteSenderReport(Info(), "ab", out.data(), 43), 0u);  // needs 44
    EXPECT_EQ(RtcpPacketWriter::WriteSenderReport(Info(), "ab", out.data(), 44), 44u);
    EXPECT_EQ(RtcpPacketWriter::WriteGoodbye(1, std::nullopt, "ab", out.data(), 31), 0u);  // needs 32
    EXPECT_EQ(RtcpPacketWriter::WriteGoodbye(1, Info(), "ab", out.data(), 51), 0u);        // needs 52
    EXPECT_EQ(RtcpPacketWriter::WriteGoodbye(1, Info(), "ab", out.data(), 52), 52u);
    EXPECT_EQ(RtcpPacketWriter::WriteGoodbye(1, std::nullopt, "", out.data(), out.size()), 0u);
    EXPECT_EQ(RtcpPacketWriter::WriteSenderReport(Info(), "ab", nullptr, 100), 0u);
}

// What we write is valid RTCP to a receiver that checks it as RFC 3550 A.2 does.
TEST(RtcpPacketWriterTest, OutputPassesTheReadersChecks) {
    std::array<uint8_t, RtcpPacketWriter::kMaxCompoundSize> out{};
    RtcpPacketReader reader;
    // The lengths 1, 2, 3 and 20 need 1, 4, 3 and 2 closing nulls, which covers each possible
    // amount of padding.
    for (const std::string cname : {"a", "ab", "abc", "nuvstream-0123456789"}) {
        uint32_t size = RtcpPacketWriter::WriteSenderReport(Info(), cname, out.data(), out.size());
        EXPECT_TRUE(reader.Parse(out.data(), size)) << cname;
        // From the second name on, the reader has just seen a BYE, so this also checks that Parse
        // forgets it.
        EXPECT_FALSE(reader.HasGoodbye());
        for (const std::optional<RtcpSenderInfo>& sender :
             {std::optional<RtcpSenderInfo>(Info()), std::optional<RtcpSenderInfo>()}) {
            size = RtcpPacketWriter::WriteGoodbye(Info().ssrc, sender, cname, out.data(), out.size());
            EXPECT_TRUE(reader.Parse(out.data(), size)) << cname;
            EXPECT_TRUE(reader.HasGoodbye());
        }
    }
}

}  // namespace
