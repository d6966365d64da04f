/*
 * Builds RTCP datagrams byte by byte and checks what RtcpPacketReader makes of them. Parse takes a
 * whole compound and says whether it is valid; the block and goodbye getters then describe that
 * datagram alone. The packets are joined from a few shared pieces, so a case changes only the
 * header or bytes it is about. The last test needs no datagram: it works out a round trip time
 * from a report block filled in by hand.
 */
#include "StreamServer/rtcp/RtcpPacketReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes joined;
    for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// A report block about SSRC 0x0A0B0C0D: 25/256 lost, 300 lost in all, highest
// sequence 0x00011234, jitter 45, LSR 0x12345678, DLSR 0x00010000 (1 s).
const Bytes kBlock = {0x0A, 0x0B, 0x0C, 0x0D, 0x19, 0x00, 0x01, 0x2C, 0x00, 0x01, 0x12, 0x34,
                      0x00, 0x00, 0x00, 0x2D, 0x12, 0x34, 0x56, 0x78, 0x00, 0x01, 0x00, 0x00};
const Bytes kReceiverReportHeader = {0x81, 0xC9, 0x00, 0x07, 0xCA, 0xFE, 0xBA, 0xBE};  // RC=1, reporter
// The length field counts 32-bit words less one: 1 stands for 8 bytes, the header and the
// reporter's SSRC.
const Bytes kEmptyReceiverReport = {0x80, 0xC9, 0x00, 0x01, 0xCA, 0xFE, 0xBA, 0xBE};
// Length 2 makes 12 bytes: header, SSRC, then item type 1, text length 1, the text and one closing
// null.
const Bytes kSdes = {0x81, 0xCA, 0x00, 0x02, 0xCA, 0xFE, 0xBA, 0xBE, 0x01, 0x01, 'c', 0x00};
const Bytes kBye = {0x81, 0xCB, 0x00, 0x01, 0xCA, 0xFE, 0xBA, 0xBE};
// An SR carries these 20 bytes between its SSRC and its blocks, so the SR case below has length
// 0x0C: 8 + 20 + 24 = 52 bytes, or 13 words less one.
const Bytes kSenderInfo(20, 0x55);

// One bad packet rejects the whole datagram, and blocks read before it do not count: a valid RR
// followed by one that announces a block in only 8 bytes ends with 0 blocks. Padding is accepted
// on the last packet alone, and its count must be neither 0 nor more than the packet, so 13 fails
// in a packet of 12 bytes.
TEST(RtcpPacketReaderTest, ReadsKnownCompounds) {
    const struct {
        const char* name;
        Bytes packet;
        bool valid;
        size_t blocks;
        bool bye;
    } cases[] = {
        {"RR + SDES, as ffmpeg and GStreamer send", Join({kReceiverReportHeader, kBlock, kSdes}), true, 1, false},
        {"RR without blocks", Join({kEmptyReceiverReport, kSdes}), true, 0, false},
        {"SR with a block", Join({{0x81, 0xC8, 0x00, 0x0C, 0xCA, 0xFE, 0xBA, 0xBE}, kSenderInfo, kBlock}), true, 1,
         false},
        {"RR + SDES + BYE", Join({kReceiverReportHeader, kBlock, kSdes, kBye}), true, 1, true},
        {"RR padded at the end", Join({{0xA0, 0xC9, 0x00, 0x02, 0xCA, 0xFE, 0xBA, 0xBE}, {0, 0, 0, 4}}), true, 0,
         false},
        {"APP packet skipped", Join({kEmptyReceiverReport, {0x80, 0xCC, 0x00, 0x02, 1, 2, 3, 4, 'n', 'a', 'm', 'e'}}),
         true, 0, false},
        {"empty", {}, false, 0, false},
        {"header cut short", {0x80, 0xC9, 0x00}, false, 0, false},
        {"version 1", Join({{0x41, 0xC9, 0x00, 0x07, 0xCA, 0xFE, 0xBA, 0xBE}, kBlock}), false, 0, false},
        {"SDES first", Join({kSdes, kEmptyReceiverReport}), false, 0, false},
        {"BYE first", kBye, false, 0, false},
        {"RTP packet", Join({{0x80, 0x60, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1}}), false, 0, false},
        {"length beyond the datagram", Join({{0x81, 0xC9, 0x00, 0x08, 0xCA, 0xFE, 0xBA, 0xBE}, kBlock}), false, 0,
         false},
        {"trailing bytes", Join({kEmptyReceiverReport, {0x80, 0xCA}}), false, 0, false},
        {"two blocks announced, room for one", Join({{0x82, 0xC9, 0x00, 0x07, 0xCA, 0xFE, 0xBA, 0xBE}, kBlock}), false,
         0, false},
        {"padding on a packet that is not last",
         Join({{0xA0, 0xC9, 0x00, 0x02, 0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 4}, kSdes}), false, 0, false},
        {"padding count 0", Join({{0xA0, 0xC9, 0x00, 0x02, 0xCA, 0xFE, 0xBA, 0xBE}, {0, 0, 0, 0}}), false, 0, false},
        {"padding longer than the packet", Join({{0xA0, 0xC9, 0x00, 0x02, 0xCA, 0xFE, 0xBA, 0xBE}, {0, 0, 0, 13}}),
         false, 0, false},
        {"valid RR, then a broken one", Join({kReceiverReportHeader, kBlock, {0x81, 0xC9, 0x00, 0x01, 1, 2, 3, 4}}),
         false, 0, false},
        {"BYE listing more sources than it holds", Join({kEmptyReceiverReport, {0x82, 0xCB, 0x00, 0x01, 1, 2, 3, 4}}),
         false, 0, false},
    };
    // The reader is shared on purpose: each Parse must clear what the previous datagram left, or
    // the BYE case would leak its goodbye and block into the padded RR after it.
    RtcpPacketReader reader;
    for (const auto& c : cases) {
        EXPECT_EQ(reader.Parse(c.packet.data(), c.packet.size()), c.valid) << c.name;
        EXPECT_EQ(reader.GetBlockCount(), c.blocks) << c.name;
        EXPECT_EQ(reader.HasGoodbye(), c.bye) << c.name;
    }
}

TEST(RtcpPacketReaderTest, DecodesEveryBlockField) {
    const Bytes packet = Join({kReceiverReportHeader, kBlock});
    RtcpPacketReader reader;
    ASSERT_TRUE(reader.Parse(packet.data(), packet.size()));
    // The lookup key is the source the block is about, while reporterSsrc comes from the packet
    // header.
    const RtcpReportBlock* block = reader.FindBlock(0x0A0B0C0D);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->reporterSsrc, 0xCAFEBABEu);
    EXPECT_EQ(block->fractionLost, 25);
    EXPECT_EQ(block->cumulativeLost, 300);
    EXPECT_EQ(block->highestSequence, 0x00011234u);
    EXPECT_EQ(block->jitter, 45u);
    EXPECT_EQ(block->lastSenderReport, 0x12345678u);
    EXPECT_EQ(block->delaySinceLastSenderReport, 0x00010000u);
    EXPECT_EQ(reader.FindBlock(0x01020304), nullptr);
}

// The 24-bit field is signed: duplicates can make the loss negative.
TEST(RtcpPacketReaderTest, CumulativeLossIsSigned24Bits) {
    const struct {
        uint8_t bytes[3];
        int32_t lost;
    } cases[] = {{{0, 0, 0}, 0}, {{0xFF, 0xFF, 0xFF}, -1}, {{0x7F, 0xFF, 0xFF}, 8388607}, {{0x80, 0, 0}, -8388608}};
    for (const auto& c : cases) {
        Bytes block = kBlock;
        // Offset 5 skips the block's SSRC (4 bytes) and the fraction lost (1 byte).
        std::copy(c.bytes, c.bytes + 3, block.begin() + 5);
        const Bytes packet = Join({kReceiverReportHeader, block});
        RtcpPacketReader reader;
        ASSERT_TRUE(reader.Parse(packet.data(), packet.size()));
        EXPECT_EQ(reader.GetBlock(0).cumulativeLost, c.lost);
    }
}

TEST(RtcpPacketReaderTest, KeepsAtMostMaxBlocksAndFindsTheLast) {
    const size_t count = RtcpPacketReader::kMaxBlocks + 1;
    // The count shares the first byte with the version, and the length is 2 header words plus 6
    // per block, less one: 1 + 6 * count.
    Bytes packet = {
        static_cast<uint8_t>(0x80 | count), 0xC9, 0x00, static_cast<uint8_t>(1 + 6 * count), 0xCA, 0xFE, 0xBA, 0xBE};
    for (size_t i = 0; i < count; ++i) {
        Bytes block = kBlock;
        block[4] = static_cast<uint8_t>(i);  // fraction lost tells the blocks apart
        packet.insert(packet.end(), block.begin(), block.end());
    }
    RtcpPacketReader reader;
    ASSERT_TRUE(reader.Parse(packet.data(), packet.size()));
    EXPECT_EQ(reader.GetBlockCount(), RtcpPacketReader::kMaxBlocks);
    // The blocks share one SSRC, so the lookup has several matches and must return the latest one
    // kept. They are numbered from 0 and the one past the limit is dropped, which leaves
    // kMaxBlocks - 1.
    EXPECT_EQ(reader.FindBlock(0x0A0B0C0D)->fractionLost, RtcpPacketReader::kMaxBlocks - 1);
}

// Times are in units of 1/65536 s and are subtracted modulo 2^32. In the first case 0x1000 units
// have passed since the report and the client held it for 0x800, so 0x800 remain: 2048 / 65536 s =
// 31250 microseconds.
TEST(RtcpPacketReaderTest, RoundTripIsArrivalLessLastReportLessDelay) {
    RtcpReportBlock block;
    const struct {
        uint32_t arrival, lsr, dlsr;
        // Empty when no round trip can be told, which differs from a measured 0.
        std::optional<uint64_t> microseconds;
    } cases[] = {
        {0x00051000, 0x00050000, 0x00000800, 31250},  // 0x800/65536 s
        {0x00050000, 0x00050000, 0, 0},
        {0x00000010, 0xFFFFFFF0, 0x00000010, 244},           // across the wrap: 16/65536 s
        {0x00051000, 0, 0, std::nullopt},                    // no SR of ours yet
        {0x00050000, 0x00050000, 0x00000800, std::nullopt},  // delay longer than the time since: clocks disagree
        {0x7FFF0000, 0x00000000 + 1, 0, 0x7FFEFFFFull * 1000000 / 65536},  // beyond 32 bits of microseconds
    };
    for (const auto& c : cases) {
        block.lastSenderReport = c.lsr;
        block.delaySinceLastSenderReport = c.dlsr;
        EXPECT_EQ(RtcpPacketReader::RoundTripMicroseconds(c.arrival, block), c.microseconds) << c.arrival;
    }
}

}  // namespace
