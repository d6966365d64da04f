#include "StreamServer/rtp/RtpTrackClock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Devices stamp whole 100-ns units: frame n of a 30 fps camera that started at
// `start` is at start + round(n * 10^7 / 30).
int64_t FrameTime(int64_t start, int64_t n) { return start + (n * 10000000 + 15) / 30; }

TEST(RtpTrackClockTest, VideoStepsAStead3000TicksPerFrameWhereverItStarts) {
    // 444500 puts the start exactly half a tick off: Scale alone then rounds
    // the 333333/333334 spacing into 2999 and 3001.
    for (const int64_t start : {int64_t{0}, int64_t{444500}, int64_t{123456789012}, int64_t{987654321098765}}) {
        RtpTrackClock clock(90000);
        clock.Start(FrameTime(start, 0));
        uint32_t previous = clock.ToRtp(FrameTime(start, 0));
        EXPECT_EQ(previous, RtpTrackClock::Scale(start, 90000)) << start;
        for (int64_t n = 1; n < 30 * 120; ++n) {
            const uint32_t now = clock.ToRtp(FrameTime(start, n));
            ASSERT_EQ(now - previous, 3000u) << "start " << start << " frame " << n;
            previous = now;
        }
    }
}

TEST(RtpTrackClockTest, AudioStepsTheSampleCount) {
    for (const uint32_t rate : {48000u, 44100u, 16000u}) {
        RtpTrackClock clock(rate);
        const int64_t start = 555555555;
        clock.Start(start);
        for (int64_t frame = 1; frame < 1000; ++frame) {
            const int64_t time = start + (frame * 1024 * 10000000 + rate / 2) / rate;
            ASSERT_EQ(clock.ToRtp(time) - clock.ToRtp(start), static_cast<uint32_t>(frame * 1024)) << rate;
        }
    }
}

// Every track's timeline stays the capture clock scaled to its rate (to one
// tick), so an audio and a video report taken at one instant agree.
TEST(RtpTrackClockTest, StartedTimelineStaysWithinOneTickOfTheScaledCaptureClock) {
    const struct {
        uint32_t rate;
        int64_t start;
    } cases[] = {{90000, 444500}, {90000, 31536000000000000}, {48000, 7}, {44100, 31536000000000000}};
    for (const auto& c : cases) {
        RtpTrackClock clock(c.rate);
        clock.Start(c.start);
        for (int64_t later = 0; later < 100000000; later += 1234567) {
            const auto offset =
                static_cast<int32_t>(clock.ToRtp(c.start + later) - RtpTrackClock::Scale(c.start + later, c.rate));
            EXPECT_LE(std::abs(offset), 1) << c.rate << " " << later;
        }
    }
}

TEST(RtpTrackClockTest, ScaleRoundsAndWrapsAt32Bits) {
    const struct {
        int64_t time;
        uint32_t rate;
        uint32_t rtp;
    } cases[] = {
        {10000000, 90000, 90000},                                    // one second
        {10010000, 90000, 90090},                                    //
        {10019999, 90000, 90180},                                    // 1.0019999 s: 90179.99 ticks, rounded
        {-333333, 90000, 0xFFFFF448},                                // before 0: -3000 ticks
        {4294967296ll * 10000000 / 48000 + 10000000, 48000, 48000},  // one wrap plus a second
        {0, 48000, 0},
        {10000000, 44100, 44100},
        // 1024 samples are 213333.3 units of 100 ns: either neighbour is sample 1024.
        {213333, 48000, 1024},
        {213334, 48000, 1024},
        {1042, 48000, 5},
        {-213333, 48000, static_cast<uint32_t>(-1024)},  // encoder priming before time 0
        {-213334, 48000, static_cast<uint32_t>(-1024)},
        // A year of 100-ns units times the rate overflows 64 bits; the result is the low 32 bits.
        {int64_t{365} * 24 * 3600 * 10000000, 48000, static_cast<uint32_t>(uint64_t{365} * 24 * 3600 * 48000)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RtpTrackClock::Scale(c.time, c.rate), c.rtp) << c.time;
        EXPECT_EQ(RtpTrackClock(c.rate).ToRtp(c.time), c.rtp) << c.time;  // not started: scaled
    }
}

TEST(RtpTrackClockTest, ScaleStepsConsecutiveAudioFramesBy1024) {
    // Sample times of 1024-sample frames in whole 100-ns units, rounded
    // (bias rate / 2) or truncated (bias 0).
    for (const uint32_t rate : {48000u, 44100u, 16000u}) {
        for (const int64_t bias : {int64_t{rate / 2}, int64_t{0}}) {
            uint32_t previous = 0;
            for (int64_t frame = 0; frame < 2000; ++frame) {
                const int64_t sampleTime = (frame * 1024 * 10000000 + bias) / rate;
                const uint32_t timestamp = RtpTrackClock::Scale(sampleTime, rate);
                if (frame > 0) {
                    ASSERT_EQ(timestamp - previous, 1024u) << "frame " << frame << " at " << rate;
                }
                previous = timestamp;
            }
        }
    }
}

}  // namespace
