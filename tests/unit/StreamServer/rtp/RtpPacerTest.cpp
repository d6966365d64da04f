#include "StreamServer/rtp/RtpPacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kInterval = 1000000000 / 30;

// The send time of each packet of a frame when the sender sends whatever the
// pacer lets go and otherwise waits until the time the pacer names; *wakes:
// how often it waited.
std::vector<int64_t> SendTimes(RtpPacer& pacer, int64_t start, uint32_t count, int64_t interval = kInterval,
                               uint32_t* wakes = nullptr) {
    std::vector<int64_t> times;
    pacer.BeginFrame(start, count, interval);
    int64_t now = start;
    uint32_t waits = 0;
    while (pacer.Remaining() > 0) {
        const uint32_t taken = pacer.Take(now);
        times.insert(times.end(), taken, now);
        if (taken == 0) {
            now = pacer.WakeNs(now);
            ++waits;
        }
    }
    if (wakes) *wakes = waits;
    return times;
}

uint32_t MostWithinOneMs(const std::vector<int64_t>& times) {
    uint32_t most = 0;
    for (size_t first = 0; first < times.size(); ++first) {
        const auto end = std::lower_bound(times.begin(), times.end(), times[first] + kMs);
        most = std::max<uint32_t>(most, static_cast<uint32_t>(end - times.begin() - first));
    }
    return most;
}

TEST(RtpPacerTest, FramesLeaveWithinHalfAnIntervalAndOnlyTheBurstAtOnce) {
    const struct {
        const char* name;
        uint32_t packets;
        int64_t interval;
        int64_t lastAtMost;  // after the frame's start
        uint32_t mostPerMs;
        uint32_t mostWakes;
    } cases[] = {
        {"one packet", 1, kInterval, 0, 1, 0},
        {"an ordinary frame goes at once", RtpPacer::kBurstPackets, kInterval, 0, RtpPacer::kBurstPackets, 0},
        {"one over the burst waits the least wait", RtpPacer::kBurstPackets + 1, kInterval, RtpPacer::kLeastWaitNs,
         RtpPacer::kBurstPackets + 1, 1},
        {"a key frame at the longest step", 100, kInterval, 84 * RtpPacer::kLongestStepNs + RtpPacer::kLeastWaitNs,
         RtpPacer::kBurstPackets + 8, 21},
        {"a huge key frame within half an interval", 600, kInterval, kInterval / 2, RtpPacer::kBurstPackets + 36, 34},
        {"no interval known: 30 fps", 600, 0, kInterval / 2, RtpPacer::kBurstPackets + 36, 34},
        {"60 fps: within 8.3 ms", 300, kInterval / 2, kInterval / 4, RtpPacer::kBurstPackets + 36, 17},
    };
    for (const auto& c : cases) {
        RtpPacer pacer;
        const int64_t start = 5000 * kMs;
        uint32_t wakes = 0;
        const auto times = SendTimes(pacer, start, c.packets, c.interval, &wakes);
        ASSERT_EQ(times.size(), c.packets) << c.name;
        const auto burst = std::min<uint32_t>(c.packets, RtpPacer::kBurstPackets);
        EXPECT_EQ(std::count(times.begin(), times.end(), start), burst) << c.name;
        EXPECT_LE(times.back() - start, c.lastAtMost) << c.name;
        EXPECT_LE(MostWithinOneMs(times), c.mostPerMs) << c.name;
        EXPECT_LE(wakes, c.mostWakes) << c.name;
    }
}

TEST(RtpPacerTest, AFrameRightAfterAPacedOneGetsLessOfABurst) {
    RtpPacer pacer;
    const auto first = SendTimes(pacer, 0, 100);
    const int64_t end = first.back();
    const auto second = SendTimes(pacer, end, 20);
    EXPECT_LT(std::count(second.begin(), second.end(), end), RtpPacer::kBurstPackets);
    // A frame interval later the allowance is whole again.
    const auto third = SendTimes(pacer, end + kInterval, 20);
    EXPECT_EQ(std::count(third.begin(), third.end(), end + kInterval), RtpPacer::kBurstPackets);
}

TEST(RtpPacerTest, ASenderThatFallsBehindSendsWhatIsDueAtOnce) {
    RtpPacer pacer;
    pacer.BeginFrame(0, 100, kInterval);
    EXPECT_EQ(pacer.Take(0), RtpPacer::kBurstPackets);
    EXPECT_EQ(pacer.Take(RtpPacer::kLongestStepNs - 1), 0u);
    EXPECT_EQ(pacer.NextDueNs(), RtpPacer::kLongestStepNs);
    // Woken 1 ms late: the 9 packets due by then go at once, the pace goes on.
    EXPECT_EQ(pacer.Take(RtpPacer::kLongestStepNs + kMs), 9u);
    EXPECT_EQ(pacer.NextDueNs(), 10 * RtpPacer::kLongestStepNs);
    // Woken at 5 ms: the 31 due by then, no new burst on top.
    EXPECT_EQ(pacer.Take(5 * kMs), 31u);
    // Never later than half an interval, however late the caller is.
    EXPECT_EQ(pacer.Take(kInterval), 100u - RtpPacer::kBurstPackets - 9 - 31);
    EXPECT_EQ(pacer.Remaining(), 0u);
}

}  // namespace
