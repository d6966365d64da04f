/*
 * Checks the bytes RtpHeader::WriteTo puts into a caller's buffer, and that a null buffer leaves
 * the header usable.
 */
#include "StreamServer/rtp/RtpHeader.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(RtpHeaderTest, WritesFieldsBigEndianWithMaskedBits) {
    RtpHeader header;
    header.marker = 1;
    header.sequenceNumber = 0xABCD;
    header.timestamp = 0x01020304;
    header.ssrc = 0xDEADBEEF;
    std::array<uint8_t, 13> out{};
    // Sentinel just past the 12 header bytes; it must survive, or WriteTo overran.
    out[12] = 0x5A;
    header.WriteTo(out.data());
    const std::array<uint8_t, 13> expected{0x80, 0xE0, 0xAB, 0xCD, 0x01, 0x02, 0x03,
                                           0x04, 0xDE, 0xAD, 0xBE, 0xEF, 0x5A};
    EXPECT_EQ(out, expected);

    header.marker = 0;
    header.padding = 3;  // only the low bit counts
    header.extension = 1;
    header.csrcCount = 0x1F;  // only the low four bits count
    header.payloadType = 0xFF;
    header.WriteTo(out.data());
    EXPECT_EQ(out[0], 0x80 | 0x20 | 0x10 | 0x0F);
    // With the marker at 0, a payload type of 0xFF must lose its top bit, or it would show up as a
    // set marker.
    EXPECT_EQ(out[1], 0x7F);
}

TEST(RtpHeaderTest, NullOutputIsIgnored) {
    RtpHeader header;
    header.WriteTo(nullptr);  // must not crash
    std::array<uint8_t, 12> out{};
    header.WriteTo(out.data());
    EXPECT_EQ(out[0], 0x80);
    EXPECT_EQ(out[1], 96);
}

}  // namespace
