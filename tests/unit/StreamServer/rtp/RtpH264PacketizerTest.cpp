/*
 * Checks how RtpH264Packetizer turns a frame in start code form into RTP packets. SetFrame looks
 * for the first start code, NextNalUnit steps through the NAL units, and NextPacket sends each one
 * whole or, above a size limit, as a run of FU-A fragments. The tests cover the two marker rules,
 * the two size limits, NAL types that are not sent and damaged frames. The last one compares the
 * fast start code scan with a simple walk on random data.
 */
#include "StreamServer/rtp/RtpH264Packetizer.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

#include "StreamServer/rtp/H264Utils.h"

#include "tests/unit/StreamServer/rtp/RtpTestFrames.h"

namespace {

using namespace rtptest;

constexpr uint32_t kSsrc = 0x11223344;

// Packetizes a whole frame; each packet is written into a buffer of exactly
// the packet buffer size, so an overrun is an ASan finding.
std::vector<Bytes> Packetize(const Bytes& frame, uint16_t& sequence, uint32_t timestamp = 90000,
                             RtpH264Packetizer::MarkerRule rule = RtpH264Packetizer::MarkerRule::EveryNalUnit,
                             uint32_t singleNaluLimit = RtpH264Packetizer::kMaxSingleNaluSize) {
    auto data = ExactCopy(frame);
    RtpH264Packetizer packetizer;
    // Both settings are made before SetFrame, so they hold for the whole frame.
    packetizer.SetMarkerRule(rule);
    packetizer.SetSingleNaluLimit(singleNaluLimit);
    RtpHeader header;
    header.ssrc = kSsrc;
    header.timestamp = timestamp;
    std::vector<Bytes> packets;
    if (!packetizer.SetFrame(data.get(), static_cast<uint32_t>(frame.size()))) return packets;
    auto buffer = std::make_unique<uint8_t[]>(RtpH264Packetizer::kPacketBufferSize);
    // A size of 0 means that the frame is used up. The sequence number is the caller's and goes on
    // from one frame to the next.
    while (const uint32_t size = packetizer.NextPacket(header, sequence, buffer.get())) {
        EXPECT_LE(size, RtpH264Packetizer::kPacketBufferSize);
        packets.emplace_back(buffer.get(), buffer.get() + size);
    }
    return packets;
}

// FU-A leaves out the NAL header byte, so the IDR slice has 4999 bytes to send: three times 1300
// and then 1099. Six packets take the sequence number from 65533 over the wrap to 3.
TEST(RtpH264PacketizerTest, SpsPpsAndLargeIdrBecomeSixPackets) {
    const Bytes sps = Nal(0x67, 20);
    const Bytes pps = Nal(0x68, 4);
    const Bytes idr = Nal(0x65, 5000);
    const Bytes frame = Concat({kStart4, sps, kStart4, pps, kStart3, idr});
    uint16_t sequence = 65533;  // wraps inside the frame
    const auto packets = Packetize(frame, sequence, 123456);

    ASSERT_EQ(packets.size(), 6u);
    // A whole NAL unit follows the 12-byte RTP header directly; a fragment has an FU indicator and
    // an FU header in between, which makes 14.
    const std::array<size_t, 6> sizes{12 + 20, 12 + 4, 14 + 1300, 14 + 1300, 14 + 1300, 14 + 1099};
    const std::array<bool, 6> markers{true, true, false, false, false, true};
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].size(), sizes[i]);
        EXPECT_EQ(Marker(packets[i]), markers[i]);
        EXPECT_EQ(packets[i][0], 0x80);
        EXPECT_EQ(packets[i][1] & 0x7F, 96);
        EXPECT_EQ(Sequence(packets[i]), static_cast<uint16_t>(65533 + i));
        EXPECT_EQ(Timestamp(packets[i]), 123456u);
        EXPECT_EQ(Ssrc(packets[i]), kSsrc);
    }
    EXPECT_EQ(sequence, 3);
    EXPECT_EQ(Bytes(packets[0].begin() + 12, packets[0].end()), sps);
    EXPECT_EQ(Bytes(packets[1].begin() + 12, packets[1].end()), pps);

    // The low five bits repeat the NAL type, 5. The first fragment adds the start bit 0x80, the
    // last one the end bit 0x40.
    const std::array<uint8_t, 4> fuHeaders{0x85, 0x05, 0x05, 0x45};
    // The NAL header byte is not among the fragments' payload, so it has to be put in front again.
    Bytes reassembled{idr[0]};
    for (size_t i = 0; i < 4; ++i) {
        const Bytes& fu = packets[2 + i];
        // The indicator keeps the reference bits of the original header and puts type 28, FU-A, in
        // place of its own type.
        EXPECT_EQ(fu[12], (0x65 & 0x60) | 28);
        EXPECT_EQ(fu[13], fuHeaders[i]);
        reassembled.insert(reassembled.end(), fu.begin() + 14, fu.end());
    }
    EXPECT_EQ(reassembled, idr);
}

// A frame with the marker bit expected on each of its packets, in order, under either rule.
struct MarkerCase {
    const char* name;
    Bytes frame;
    std::vector<bool> everyNalUnit;
    std::vector<bool> accessUnitEnd;
};

class RtpH264PacketizerMarkerTest : public ::testing::TestWithParam<MarkerCase> {};

// The standard profile marks only the access unit's last packet, whatever the
// last NAL unit is (a large slice in FU-A, a small one, or one followed by
// types that are not sent).
TEST_P(RtpH264PacketizerMarkerTest, MarksByTheRule) {
    const MarkerCase& c = GetParam();
    for (const auto rule :
         {RtpH264Packetizer::MarkerRule::EveryNalUnit, RtpH264Packetizer::MarkerRule::AccessUnitEnd}) {
        uint16_t sequence = 0;
        std::vector<bool> markers;
        for (const Bytes& packet : Packetize(c.frame, sequence, 90000, rule)) markers.push_back(Marker(packet));
        EXPECT_EQ(markers, rule == RtpH264Packetizer::MarkerRule::EveryNalUnit ? c.everyNalUnit : c.accessUnitEnd);
    }
}

// In SliceThenSei the SEI is never sent, so under AccessUnitEnd the marker must already be on the
// slice. An IDR slice of 3000 bytes gives three fragments, hence five markers in the first case.
INSTANTIATE_TEST_SUITE_P(
    Frames, RtpH264PacketizerMarkerTest,
    ::testing::Values(
        MarkerCase{"SpsPpsLargeIdr",
                   Concat({kStart4, Nal(0x67, 20), kStart4, Nal(0x68, 4), kStart3, Nal(0x65, 3000)}),
                   {true, true, false, false, true},
                   {false, false, false, false, true}},
        MarkerCase{
            "TwoSmallSlices", Concat({kStart4, Nal(0x41, 100), kStart4, Nal(0x41, 100)}), {true, true}, {false, true}},
        MarkerCase{"SliceThenSei", Concat({kStart4, Nal(0x41, 100), kStart4, Nal(0x06, 10)}), {true}, {true}},
        MarkerCase{"LargeSliceThenAud",
                   Concat({kStart4, Nal(0x65, 1500), kStart4, Nal(0x09, 2)}),
                   {false, true},
                   {false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SizeCase {
    uint32_t nalLength;
    size_t packets;
    size_t firstSize;
    // Zero can serve as the sign for a whole NAL unit because a real FU header has the nonzero NAL
    // type in its low bits.
    uint8_t firstFuHeader;  // 0: single NAL unit packet
    // The standard profile's limit: whole whenever the NAL unit fits a packet.
    uint32_t singleNaluLimit = RtpH264Packetizer::kMaxSingleNaluSize;
};

// 1302 bytes: together with the 12-byte RTP header they fill the packet buffer of 1314.
constexpr uint32_t kFitting = RtpH264Packetizer::kMaxFittingNaluSize;

class RtpH264PacketizerSizeTest : public ::testing::TestWithParam<SizeCase> {};

// A NAL unit up to the limit goes out whole, a longer one as FU-A. The default limit is lower than
// what a packet can hold, so from 1287 to 1301 bytes a single fragment carries both the start and
// the end bit: 0xC1 for type 1.
TEST_P(RtpH264PacketizerSizeTest, SplitsAtTheSinglePacketLimit) {
    const SizeCase& c = GetParam();
    const Bytes nal = Nal(0x41, c.nalLength);  // non-IDR slice, NRI 2
    uint16_t sequence = 7;
    const auto packets = Packetize(Concat({kStart4, nal}), sequence, 90000, RtpH264Packetizer::MarkerRule::EveryNalUnit,
                                   c.singleNaluLimit);
    ASSERT_EQ(packets.size(), c.packets);
    EXPECT_EQ(packets[0].size(), c.firstSize);
    if (c.firstFuHeader == 0) {
        EXPECT_EQ(Bytes(packets[0].begin() + 12, packets[0].end()), nal);
    } else {
        // 0x40 is the reference value of the slice header 0x41, kept in the FU indicator.
        EXPECT_EQ(packets[0][12], 0x40 | 28);
        EXPECT_EQ(packets[0][13], c.firstFuHeader);
    }
    EXPECT_TRUE(Marker(packets.back()));
}

// One byte of the NAL unit is not sent in FU-A, so 1301 bytes still fit one fragment of 1300 and
// 1302 need two. With the higher limit 1303 is the first size to be split, into 1300 + 2, and 2603
// gives 1300 + 1300 + 2.
INSTANTIATE_TEST_SUITE_P(Sizes, RtpH264PacketizerSizeTest,
                         ::testing::Values(SizeCase{1286, 1, 1298, 0},          // largest single packet
                                           SizeCase{1287, 1, 14 + 1286, 0xC1},  // one FU-A, start and end
                                           SizeCase{1301, 1, 14 + 1300, 0xC1},  // largest single fragment
                                           SizeCase{1302, 2, 14 + 1300, 0x81}, SizeCase{1, 1, 13, 0},
                                           // RFC 6184: no FU-A with start and end set, so whole up to a full packet.
                                           SizeCase{1287, 1, 12 + 1287, 0, kFitting},
                                           SizeCase{1301, 1, 12 + 1301, 0, kFitting},
                                           SizeCase{1302, 1, 12 + 1302, 0, kFitting},  // 1314, the whole buffer
                                           SizeCase{1303, 2, 14 + 1300, 0x81, kFitting},
                                           SizeCase{2603, 3, 14 + 1300, 0x81, kFitting}));

// Above the largest single packet every FU-A run has a start, an end and at
// least two packets, for every length near the fragment bounds.
TEST(RtpH264PacketizerTest, StandardLimitNeverSetsStartAndEndTogether) {
    // The range covers both places where the number of packets changes: from 1302 to 1303 bytes,
    // and from 2601, exactly two full fragments, to 2602.
    for (uint32_t length = 1200; length <= 2700; ++length) {
        uint16_t sequence = 0;
        const Bytes nal = Nal(0x65, length);
        const auto packets =
            Packetize(Concat({kStart4, nal}), sequence, 90000, RtpH264Packetizer::MarkerRule::AccessUnitEnd, kFitting);
        ASSERT_FALSE(packets.empty());
        if (length <= kFitting) {
            ASSERT_EQ(packets.size(), 1u) << length;
            EXPECT_EQ(Bytes(packets[0].begin() + 12, packets[0].end()), nal) << length;
            continue;
        }
        ASSERT_GE(packets.size(), 2u) << length;
        Bytes reassembled{nal[0]};
        for (size_t i = 0; i < packets.size(); ++i) {
            const uint8_t fuHeader = packets[i][13];
            // The start bit belongs to the first fragment and the end bit to the last; with at
            // least two packets they can never meet in one.
            EXPECT_EQ((fuHeader & 0x80) != 0, i == 0) << length;
            EXPECT_EQ((fuHeader & 0x40) != 0, i + 1 == packets.size()) << length;
            reassembled.insert(reassembled.end(), packets[i].begin() + 14, packets[i].end());
        }
        EXPECT_EQ(reassembled, nal) << length;
    }
}

// Types 9, 6 and 12 are dropped before a sequence number is given out. Otherwise the receiver
// would see a gap and take it for packet loss. The two slices get 100 and 101, and 102 is next.
TEST(RtpH264PacketizerTest, SkipsAudSeiAndOtherTypesWithoutSequenceNumbers) {
    const Bytes frame = Concat({kStart4, Nal(0x09, 2), kStart4, Nal(0x06, 30), kStart4, Nal(0x65, 50), kStart3,
                                Nal(0x0C, 10), kStart3, Nal(0x41, 40)});
    uint16_t sequence = 100;
    const auto packets = Packetize(frame, sequence);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0][12], 0x65);
    EXPECT_EQ(packets[0].size(), 12u + 50);
    EXPECT_EQ(packets[1][12], 0x41);
    EXPECT_EQ(Sequence(packets[0]), 100);
    EXPECT_EQ(Sequence(packets[1]), 101);
    EXPECT_EQ(sequence, 102);
}

// After a refused frame NextPacket must return 0 and leave the sequence number alone, even when
// called regardless of the refusal.
TEST(RtpH264PacketizerTest, FrameWithoutStartCodeGivesNoPacket) {
    RtpH264Packetizer packetizer;
    const Bytes noStartCode = Nal(0x65, 100);
    EXPECT_FALSE(packetizer.SetFrame(noStartCode.data(), static_cast<uint32_t>(noStartCode.size())));
    EXPECT_FALSE(packetizer.SetFrame(nullptr, 100));
    const Bytes tooShort{0, 0, 0, 1};  // a start code needs 5 bytes from its first byte
    EXPECT_FALSE(packetizer.SetFrame(tooShort.data(), 4));
    RtpHeader header;
    uint16_t sequence = 0;
    std::array<uint8_t, RtpH264Packetizer::kPacketBufferSize> buffer{};
    EXPECT_EQ(packetizer.NextPacket(header, sequence, buffer.data()), 0u);
    EXPECT_EQ(sequence, 0);
}

// What is left of the frame has to be counted from the NAL unit, not from the frame's first byte.
// If the 3 leading bytes were still included, the last fragment would be 3 bytes too long and read
// past the end.
TEST(RtpH264PacketizerTest, BytesBeforeTheFirstStartCodeAreNotSentNorOverrun) {
    const Bytes slice = Nal(0x65, 1500);
    const Bytes frame = Concat({Bytes{0xAA, 0xBB, 0xCC}, kStart4, slice});
    uint16_t sequence = 0;
    const auto packets = Packetize(frame, sequence);
    ASSERT_EQ(packets.size(), 2u);
    // Starts at 1 for the NAL header byte, which the fragments do not carry as payload; each
    // packet has 14 bytes of headers.
    size_t payload = 1;
    for (const Bytes& p : packets) payload += p.size() - 14;
    EXPECT_EQ(payload, slice.size()) << "the NAL unit ends with the frame, not 3 bytes later";
    EXPECT_EQ(packets[1].back(), slice.back());
}

// Nothing lies between the first two start codes. That empty unit is passed over, so a caller of
// NextNalUnit can rely on a header byte being there.
TEST(RtpH264PacketizerTest, BackToBackStartCodesYieldNoEmptyNalUnit) {
    const Bytes frame = Concat({kStart4, kStart3, Nal(0x67, 8), kStart4, Nal(0x68, 6)});
    auto data = ExactCopy(frame);
    RtpH264Packetizer packetizer;
    ASSERT_TRUE(packetizer.SetFrame(data.get(), static_cast<uint32_t>(frame.size())));
    std::vector<uint32_t> lengths;
    const uint8_t* nal = nullptr;
    uint32_t length = 0;
    while (packetizer.NextNalUnit(&nal, &length)) lengths.push_back(length);
    EXPECT_EQ(lengths, (std::vector<uint32_t>{8, 6}));
}

// The packetizer's fast scan must split exactly where a plain FindStartCode
// walk does, on inputs dense with zeros and ones, short and long enough for
// the block scan, with each vector path.
class RtpH264PacketizerScanTest : public ::testing::TestWithParam<bool> {
protected:
    // The switch is static and so shared by all packetizers in the process; TearDown puts it back
    // so that later tests run with the default scan.
    void SetUp() override { RtpH264Packetizer::ForceSse2ScanForTesting(GetParam()); }
    void TearDown() override { RtpH264Packetizer::ForceSse2ScanForTesting(false); }
};

TEST_P(RtpH264PacketizerScanTest, SplitsLikeAPlainStartCodeWalk) {
    // The fixed seed gives the same frames on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(11);
    const uint8_t alphabet[] = {0, 0, 0, 0, 1, 1, 3, 0x65, 0x9A, 0xFF, 0x42, 0x17};
    for (int round = 0; round < 20000; ++round) {
        // Even rounds stay below 40 bytes, odd ones go up to 399.
        const size_t size = round % 2 == 0 ? random() % 40 : random() % 400;
        // The first seven symbols are only 0, 1 and 3, with four zeros among them; the full
        // alphabet has four zeros in twelve.
        const size_t symbols = round % 4 == 1 ? 7 : sizeof(alphabet);  // sparser zeros on odd rounds
        Bytes frame(size);
        for (uint8_t& b : frame) b = alphabet[random() % symbols];
        if (round % 4 == 3) {  // zeros rare, a start code planted somewhere
            for (uint8_t& b : frame) b = b == 0 ? 0x65 : b;
            // The offset is at most size - 5, which leaves at least one byte after the start code,
            // as FindStartCode requires. The length is given explicitly because the string
            // contains null bytes.
            if (size > 8) std::memcpy(frame.data() + random() % (size - 4), "\0\0\0\1", 4);
        }
        auto data = ExactCopy(frame);

        // The reference result: offset in the frame and length of each NAL unit that is not empty.
        std::vector<std::pair<ptrdiff_t, uint32_t>> expected;
        uint8_t startCode = 0;
        const uint8_t* nal = FindStartCode(data.get(), static_cast<uint32_t>(size), &startCode);
        const bool hasStart = nal != nullptr;
        uint32_t remaining = hasStart ? static_cast<uint32_t>(size - (nal - data.get())) : 0;
        while (remaining > 0) {
            const uint8_t* next = FindStartCode(nal, remaining, &startCode);
            // The pointer found lies behind the next start code, so that code's 3 or 4 bytes are
            // taken off. In 00 00 01 67 00 00 00 01 68 the first unit starts at 3 and the next at
            // 8: 8 - 4 - 3 = 1 byte.
            const uint32_t length = next ? static_cast<uint32_t>(next - startCode - nal) : remaining;
            if (length > 0) expected.emplace_back(nal - data.get(), length);
            // Without another start code the unit reaches the end of the frame, and 0 ends the
            // loop before the null pointer is used.
            remaining = next ? remaining - static_cast<uint32_t>(next - nal) : 0;
            nal = next;
        }

        RtpH264Packetizer packetizer;
        // Both must also agree on whether the frame holds a start code at all; if not, both lists
        // stay empty.
        ASSERT_EQ(packetizer.SetFrame(data.get(), static_cast<uint32_t>(size)), hasStart) << "round " << round;
        std::vector<std::pair<ptrdiff_t, uint32_t>> got;
        const uint8_t* unit = nullptr;
        uint32_t length = 0;
        while (packetizer.NextNalUnit(&unit, &length)) got.emplace_back(unit - data.get(), length);
        ASSERT_EQ(got, expected) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(VectorPaths, RtpH264PacketizerScanTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sse2" : "Default"; });

}  // namespace
