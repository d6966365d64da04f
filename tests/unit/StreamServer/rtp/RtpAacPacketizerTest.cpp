/*
 * Runs AAC access units through RtpAacPacketizer and checks the RTP packets that come out.
 * SetFrame accepts or refuses an access unit, then NextPacket is called until it returns 0,
 * advancing the caller's sequence number with each packet. A packet has 16 bytes in front of its
 * payload: the 12-byte RTP header and 4 bytes that describe the access unit.
 */
#include "StreamServer/rtp/RtpAacPacketizer.h"

#include <gtest/gtest.h>

#include "tests/unit/StreamServer/rtp/RtpTestFrames.h"

namespace {

using namespace rtptest;

// Returns no packets when the frame is refused. The sequence number is taken by reference so that
// tests can check where it ends, and the data stays alive until the last packet has been made.
std::vector<Bytes> Packetize(const Bytes& au, uint16_t& sequence, uint32_t timestamp = 4321, uint32_t ssrc = 77) {
    auto data = ExactCopy(au);
    RtpAacPacketizer packetizer;
    std::vector<Bytes> packets;
    if (!packetizer.SetFrame(data.get(), static_cast<uint32_t>(au.size()), timestamp, ssrc)) return packets;
    auto buffer = std::make_unique<uint8_t[]>(RtpAacPacketizer::kPacketBufferSize);
    while (const uint32_t size = packetizer.NextPacket(sequence, buffer.get())) {
        packets.emplace_back(buffer.get(), buffer.get() + size);
    }
    return packets;
}

// The last two of the 16 bytes hold the size in 13 bits above a 3-bit index: 371 << 3 = 0x0B98.
// Before them, 0x0010 says that this header is 16 bits long. The sequence number starts at 0xFFFF
// to show that it wraps to 0.
TEST(RtpAacPacketizerTest, SmallFrameIsOnePacketWithAuHeader) {
    const Bytes au = Nal(0x21, 371);
    uint16_t sequence = 0xFFFF;
    const auto packets = Packetize(au, sequence, 0xA0B0C0D0, 0x01020304);
    ASSERT_EQ(packets.size(), 1u);
    const Bytes& p = packets[0];
    ASSERT_EQ(p.size(), 387u);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 16),
              (Bytes{0x80, 0xE0, 0xFF, 0xFF, 0xA0, 0xB0, 0xC0, 0xD0, 0x01, 0x02, 0x03, 0x04, 0x00, 0x10, 0x0B, 0x98}));
    EXPECT_EQ(Bytes(p.begin() + 16, p.end()), au);
    EXPECT_EQ(sequence, 0);
}

// The sender re-anchors a frame it found usable to the announced timeline.
TEST(RtpAacPacketizerTest, SetTimestampMovesEveryPacketOfTheFrame) {
    const Bytes au = Nal(0x21, 3000);  // three fragments
    auto data = ExactCopy(au);
    RtpAacPacketizer packetizer;
    ASSERT_TRUE(packetizer.SetFrame(data.get(), static_cast<uint32_t>(au.size()), 4321, 77));
    packetizer.SetTimestamp(0x89ABCDEF);
    uint16_t sequence = 0;
    auto buffer = std::make_unique<uint8_t[]>(RtpAacPacketizer::kPacketBufferSize);
    int packets = 0;
    while (const uint32_t size = packetizer.NextPacket(sequence, buffer.get())) {
        EXPECT_EQ(Timestamp(Bytes(buffer.get(), buffer.get() + size)), 0x89ABCDEFu) << packets;
        ++packets;
    }
    // Without this count the test would also pass if no packet came out at all.
    EXPECT_EQ(packets, 3);
}

struct FragmentCase {
    uint32_t auLength;
    std::vector<size_t> packetSizes;
};

class RtpAacPacketizerFragmentTest : public ::testing::TestWithParam<FragmentCase> {};

// Each fragment repeats the size of the whole access unit, not its own, and only the last one has
// the marker. Cutting 16 bytes off each packet must give back the input.
TEST_P(RtpAacPacketizerFragmentTest, LargeAccessUnitsAreFragmented) {
    const FragmentCase& c = GetParam();
    const Bytes au = Nal(0x21, c.auLength);
    uint16_t sequence = 500;
    const auto packets = Packetize(au, sequence);
    ASSERT_EQ(packets.size(), c.packetSizes.size());
    Bytes reassembled;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& p = packets[i];
        EXPECT_EQ(p.size(), c.packetSizes[i]);
        EXPECT_EQ(Marker(p), i + 1 == packets.size());
        EXPECT_EQ(Sequence(p), 500 + i);
        EXPECT_EQ(Timestamp(p), 4321u);
        EXPECT_EQ(p[12], 0x00);
        EXPECT_EQ(p[13], 0x10);
        EXPECT_EQ((p[14] << 5) | (p[15] >> 3), static_cast<int>(c.auLength)) << "AU-size is the whole AU";
        EXPECT_EQ(p[15] & 0x07, 0) << "AU-Index";
        reassembled.insert(reassembled.end(), p.begin() + 16, p.end());
    }
    EXPECT_EQ(reassembled, au);
}

// A packet of 1314 bytes holds 1298 bytes of payload, so 3000 splits into 1298 + 1298 + 404. The
// largest size that fits in 13 bits is 8191.
INSTANTIATE_TEST_SUITE_P(Sizes, RtpAacPacketizerFragmentTest,
                         ::testing::Values(FragmentCase{1298, {1314}},  // largest unfragmented AU
                                           FragmentCase{1299, {1314, 17}}, FragmentCase{3000, {1314, 1314, 16 + 404}},
                                           FragmentCase{8191, {1314, 1314, 1314, 1314, 1314, 1314, 16 + 403}}));

// A size of 8192 would need a 14th bit. After a refusal there is nothing to send, and the sequence
// number must not move.
TEST(RtpAacPacketizerTest, RefusesEmptyAndOversizedAccessUnits) {
    RtpAacPacketizer packetizer;
    const Bytes big(8192, 0x11);
    uint16_t sequence = 9;
    auto buffer = std::make_unique<uint8_t[]>(RtpAacPacketizer::kPacketBufferSize);
    EXPECT_FALSE(packetizer.SetFrame(big.data(), 8192, 0, 0));
    EXPECT_EQ(packetizer.NextPacket(sequence, buffer.get()), 0u);
    EXPECT_FALSE(packetizer.SetFrame(big.data(), 0, 0, 0));
    EXPECT_FALSE(packetizer.SetFrame(nullptr, 10, 0, 0));
    EXPECT_EQ(packetizer.NextPacket(sequence, buffer.get()), 0u);
    EXPECT_EQ(sequence, 9);
}

}  // namespace
