/*
 * Tests how RTP sequence numbers and timestamps continue when a stream starts, pauses and resumes.
 * Announce names the point the next packet will carry; the first frame that really sends a packet
 * then uses that point, and later frames keep their media spacing from it. Every frame is
 * bracketed by BeginFrame and EndFrame, and Announce waits while one is open.
 */
#include "StreamServer/rtp/RtpTimeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = RtpTimeline::Clock;

class RtpTimelineTest : public ::testing::Test {
protected:
    // Sends one frame of `packets` packets at media timestamp `media`; returns its RTP timestamp.
    uint32_t SendFrame(uint32_t media, uint16_t packets, Clock::time_point at) {
        // BeginFrame may replace the caller's sequence number with the announced one, so packets
        // are counted from its value after this call.
        const uint32_t timestamp = timeline.BeginFrame(media, sequence, at);
        sequence = static_cast<uint16_t>(sequence + packets);
        timeline.EndFrame(sequence);
        return timestamp;
    }

    // Both values lie just below their limits, so the tests cross the wrap: 65534 + 3 packets
    // gives 1, and 4294967000 + 3000 gives 2704.
    RtpTimeline timeline{90000, {65534, 4294967000u}};
    uint16_t sequence = 7;  // what the sender had before: replaced by the announcement
    Clock::time_point start = Clock::now();
};

TEST_F(RtpTimelineTest, FirstFrameCarriesTheAnnouncedPointAndLaterOnesKeepTheirSpacing) {
    const RtpStartPoint announced = timeline.Announce(start);
    EXPECT_EQ(announced.sequenceNumber, 65534);
    EXPECT_EQ(announced.timestamp, 4294967000u);
    EXPECT_EQ(SendFrame(1000, 3, start), 4294967000u);
    EXPECT_EQ(sequence, 1) << "wraps like the 16-bit field";
    EXPECT_EQ(SendFrame(4000, 1, start + 33ms), 4294967000u + 3000u) << "wraps like the 32-bit field";
}

TEST_F(RtpTimelineTest, ResumeContinuesTheSequenceAndMovesTimeOnByTheWallClock) {
    timeline.Announce(start);
    SendFrame(1000, 2, start);
    const RtpStartPoint resumed = timeline.Announce(start + 2s);
    EXPECT_EQ(resumed.sequenceNumber, static_cast<uint16_t>(65534 + 2));
    // Two seconds at 90000 ticks each are 180000 ticks, whatever the media timestamps say.
    EXPECT_EQ(resumed.timestamp, 4294967000u + 2 * 90000u);
    // A frame captured before the pause, still in the ring, is sent first: it carries the announced point.
    EXPECT_EQ(SendFrame(4000, 1, start + 2s), resumed.timestamp);
    EXPECT_EQ(SendFrame(7000, 1, start + 2s), resumed.timestamp + 3000u);
}

TEST_F(RtpTimelineTest, AnnouncingTwiceBeforeAnyPacketNamesTheSamePoint) {
    const RtpStartPoint first = timeline.Announce(start);
    // No packet has used the first point, so the five seconds in between must not move it.
    const RtpStartPoint second = timeline.Announce(start + 5s);
    EXPECT_EQ(second.sequenceNumber, first.sequenceNumber);
    EXPECT_EQ(second.timestamp, first.timestamp);
}

TEST_F(RtpTimelineTest, FrameThatSentNothingLeavesTheAnnouncementPending) {
    timeline.Announce(start);
    // No packet went out, so the next frame gets the announced timestamp itself and not one 3000
    // ticks later.
    SendFrame(1000, 0, start);
    EXPECT_EQ(SendFrame(4000, 1, start), 4294967000u);
}

TEST_F(RtpTimelineTest, AnnounceWaitsForTheFrameInFlight) {
    timeline.Announce(start);
    timeline.BeginFrame(1000, sequence, start);
    std::thread sender([this] {
        std::this_thread::sleep_for(50ms);
        // The frame is closed on another thread than the one that opened it. An Announce that did
        // not wait would still name 65534 instead of 2.
        timeline.EndFrame(static_cast<uint16_t>(sequence + 4));
    });
    const RtpStartPoint resumed = timeline.Announce();
    sender.join();
    EXPECT_EQ(resumed.sequenceNumber, static_cast<uint16_t>(65534 + 4)) << "numbered after the whole frame";
}

}  // namespace
