/*
 * Tests a bounded queue of outgoing chunks for a client that may stop reading. Video, audio and
 * reports share the bound given to the constructor, while answers are counted against their own. A
 * push reports whether its chunk was taken; the writer's side reads Front and calls Consume with
 * the number of bytes sent. Video differs from the rest in that one drop makes the queue refuse
 * further video until a key frame fits. TakeBuffer hands back memory of sent chunks, and TakeDrops
 * reports what was lost since its last report.
 */
#include "StreamServer/rtp/RtpSendQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> Bytes(size_t size, uint8_t value = 0) { return std::vector<uint8_t>(size, value); }

// Sends everything queued, as the writer does when the client reads again.
std::vector<uint8_t> Drain(RtpSendQueue& queue) {
    std::vector<uint8_t> sent;
    while (!queue.IsEmpty()) {
        // The bytes are copied out before Consume takes them off the queue.
        const auto front = queue.Front();
        sent.insert(sent.end(), front.begin(), front.end());
        queue.Consume(front.size());
    }
    return sent;
}

// A reader that stopped: video access units of 300 bytes into a bound of
// 1000. Each step is one push, with what the queue must answer.
TEST(RtpSendQueueTest, VideoDropsUntilAKeyFrameFitsAndAsksForOneOnce) {
    // Three units make 900 bytes and a fourth would make 1200, so delta 3 is dropped. Draining
    // makes room but does not end the wait, since later deltas build on the lost one. The key
    // frame ends it, and with delta 6 it leaves the 600 bytes checked at the end.
    RtpSendQueue queue(1000);
    const struct {
        const char* what;
        bool keyFrame;
        bool drainFirst;
        bool queued;
        bool keyFrameNeeded;
    } steps[] = {
        {"key frame", true, false, true, false},
        {"delta 1", false, false, true, false},
        {"delta 2", false, false, true, false},
        {"delta 3 does not fit", false, false, false, true},
        {"delta 4, already waiting", false, false, false, false},
        {"delta 5 after the reader caught up: still waits", false, true, false, false},
        {"key frame fits", true, false, true, false},
        {"delta 6", false, false, true, false},
    };
    for (const auto& step : steps) {
        if (step.drainFirst) Drain(queue);
        const auto result = queue.PushVideo(Bytes(300), step.keyFrame);
        EXPECT_EQ(result.queued, step.queued) << step.what;
        EXPECT_EQ(result.keyFrameNeeded, step.keyFrameNeeded) << step.what;
    }
    EXPECT_EQ(queue.GetMediaBytes(), 600u);
}

TEST(RtpSendQueueTest, AKeyFrameThatDoesNotFitAsksAgain) {
    RtpSendQueue queue(1000);
    ASSERT_TRUE(queue.PushVideo(Bytes(900), true).queued);
    // 900 + 200 is over the bound, so this drop starts the wait and asks for a key frame; the next
    // delta is dropped without asking.
    EXPECT_TRUE(queue.PushVideo(Bytes(200), false).keyFrameNeeded);
    EXPECT_FALSE(queue.PushVideo(Bytes(200), false).keyFrameNeeded);
    // The key frame that would have ended the wait is itself lost, so a new one has to be
    // requested.
    const auto key = queue.PushVideo(Bytes(200), true);
    EXPECT_FALSE(key.queued);
    EXPECT_TRUE(key.keyFrameNeeded);
}

TEST(RtpSendQueueTest, AudioAndReportsDropOnlyWhileTheyDoNotFit) {
    RtpSendQueue queue(1000);
    ASSERT_TRUE(queue.PushVideo(Bytes(900), true).queued);
    EXPECT_FALSE(queue.PushAudio(Bytes(200)));
    // 900 + 100 fills the bound exactly, which is allowed; the report after it finds no room left.
    EXPECT_TRUE(queue.PushAudio(Bytes(100)));
    EXPECT_FALSE(queue.PushReport(Bytes(52)));
    Drain(queue);
    // The earlier drops leave no waiting state behind: once there is room, the next push is taken.
    EXPECT_TRUE(queue.PushAudio(Bytes(200)));
    EXPECT_TRUE(queue.PushReport(Bytes(52)));
}

// Answers go in order with the media, are never dropped for it, and have a
// bound of their own.
TEST(RtpSendQueueTest, AnswersKeepTheirPlaceAndHaveTheirOwnBound) {
    RtpSendQueue queue(1000);
    // Media is filled to its bound, so the answer can be accepted only if it is counted apart.
    ASSERT_TRUE(queue.PushVideo(Bytes(1000, 'v'), true).queued);
    const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n";
    EXPECT_TRUE(queue.PushAnswer(std::vector<uint8_t>(answer.begin(), answer.end())));
    ASSERT_TRUE(queue.PushAudio(Bytes(0)));  // empty: nothing queued
    const std::vector<uint8_t> sent = Drain(queue);
    ASSERT_EQ(sent.size(), 1000 + answer.size());
    EXPECT_EQ(std::string(sent.begin() + 1000, sent.end()), answer);

    // Drain has emptied the queue, so the answer bound is free again. Exactly that many bytes fit,
    // and one more is refused.
    EXPECT_TRUE(queue.PushAnswer(Bytes(RtpSendQueue::kAnswerBound)));
    EXPECT_FALSE(queue.PushAnswer(Bytes(1)));
    EXPECT_EQ(queue.GetAnswerBytes(), RtpSendQueue::kAnswerBound);
    EXPECT_TRUE(queue.PushVideo(Bytes(1000), true).queued);  // media has its own room
}

// A partial send leaves the rest of the chunk in front, counted against the bound.
TEST(RtpSendQueueTest, PartialSendsKeepTheStreamWhole) {
    RtpSendQueue queue(1000);
    std::vector<uint8_t> first = Bytes(600, 1);
    // Marks the last byte, so the check after the partial send shows that the tail of this chunk
    // is what remains.
    first[599] = 9;
    ASSERT_TRUE(queue.PushVideo(std::move(first), true).queued);
    ASSERT_TRUE(queue.PushAudio(Bytes(300, 2)));
    // 600 + 300 bytes are queued. Taking 250 leaves 350 of the first chunk in front and 650 in
    // total.
    queue.Consume(250);
    EXPECT_EQ(queue.Front().size(), 350u);
    EXPECT_EQ(queue.Front().back(), 9);
    EXPECT_EQ(queue.GetMediaBytes(), 650u);
    EXPECT_FALSE(queue.PushAudio(Bytes(400)));  // 650 + 400 > 1000
    // 650 + 350 is exactly 1000, so it fits.
    EXPECT_TRUE(queue.PushAudio(Bytes(350)));
    queue.Consume(350);
    EXPECT_EQ(queue.Front().size(), 300u);
    EXPECT_EQ(queue.Front()[0], 2);
    queue.Clear();
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.GetMediaBytes(), 0u);
    EXPECT_TRUE(queue.Front().empty());
}

TEST(RtpSendQueueTest, SentChunksLendTheirMemoryToLaterPushes) {
    RtpSendQueue queue;
    EXPECT_EQ(queue.TakeBuffer().capacity(), 0u);
    std::vector<uint8_t> chunk = Bytes(5000);
    // Kept for comparison only. Moving a vector passes its allocation on, so the same address
    // coming back shows that the queue reused it.
    const uint8_t* memory = chunk.data();
    ASSERT_TRUE(queue.PushAudio(std::move(chunk)));
    Drain(queue);
    std::vector<uint8_t> reused = queue.TakeBuffer();
    EXPECT_TRUE(reused.empty());
    EXPECT_GE(reused.capacity(), 5000u);
    EXPECT_EQ(reused.data(), memory);
}

TEST(RtpSendQueueTest, DropsAreReportedAtMostOncePerSecondWithTheirCounts) {
    RtpSendQueue queue(100);
    EXPECT_FALSE(queue.TakeDrops(0).has_value());  // nothing dropped
    ASSERT_TRUE(queue.PushVideo(Bytes(100), true).queued);
    // The key frame fills all 100 bytes, so each of these four pushes is dropped.
    queue.PushVideo(Bytes(10), false);
    queue.PushVideo(Bytes(10), false);
    queue.PushAudio(Bytes(10));
    queue.PushReport(Bytes(10));
    auto drops = queue.TakeDrops(5000);
    ASSERT_TRUE(drops.has_value());
    EXPECT_EQ(drops->video, 2u);
    EXPECT_EQ(drops->audio, 1u);
    EXPECT_EQ(drops->reports, 1u);
    // Dropped after the report at 5000, so it is held back at 5999 and given out at 6000. The
    // counts restart with each report, hence video is 0 there.
    queue.PushAudio(Bytes(10));
    EXPECT_FALSE(queue.TakeDrops(5999).has_value());
    drops = queue.TakeDrops(6000);
    ASSERT_TRUE(drops.has_value());
    EXPECT_EQ(drops->audio, 1u);
    EXPECT_EQ(drops->video, 0u);
    // More than a second has passed, but nothing was dropped since the last report.
    EXPECT_FALSE(queue.TakeDrops(9000).has_value());
}

}  // namespace
