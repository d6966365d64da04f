/*
 * Runs RtpInterleavedFrame::Append over packets of various sizes and checks the appended bytes:
 * '$', channel, 16-bit big-endian length, then the packet.
 */
#include "StreamServer/rtp/RtpInterleavedFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RtpInterleavedFrameTest, AppendsDollarChannelLengthAndPacket) {
    const struct {
        uint8_t channel;
        std::vector<uint8_t> packet;
        bool appended;
        std::vector<uint8_t> frame;
    } cases[] = {
        {0, {0x80, 0x60, 0x00, 0x01}, true, {'$', 0, 0x00, 0x04, 0x80, 0x60, 0x00, 0x01}},
        {3, {0x81, 0xC8}, true, {'$', 3, 0x00, 0x02, 0x81, 0xC8}},
        {255, std::vector<uint8_t>(0x1234, 0xAB), true, {}},
        {1, std::vector<uint8_t>(0xFFFF, 1), true, {}},
        {1, std::vector<uint8_t>(0x10000, 1), false, {}},  // the length field holds 16 bits
        {1, {}, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out = {0xEE};  // what is there stays in front
        EXPECT_EQ(RtpInterleavedFrame::Append(c.channel, c.packet.data(), c.packet.size(), out), c.appended);
        if (!c.appended) {
            // A refused packet must leave the buffer as it was, without a half-written header.
            EXPECT_EQ(out.size(), 1u);
            continue;
        }
        ASSERT_EQ(out.size(), 1 + 4 + c.packet.size());
        EXPECT_EQ(out[1], '$');
        EXPECT_EQ(out[2], c.channel);
        // High byte first: a packet of 0x1234 bytes gives 0x12 at out[3] and 0x34 at out[4].
        EXPECT_EQ(out[3] << 8 | out[4], static_cast<int>(c.packet.size()));
        EXPECT_TRUE(std::equal(c.packet.begin(), c.packet.end(), out.begin() + 5));
        // An empty frame in the table means no literal bytes are listed; the field checks above
        // cover those large packets.
        if (!c.frame.empty()) {
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.frame);
        }
    }
}

}  // namespace
