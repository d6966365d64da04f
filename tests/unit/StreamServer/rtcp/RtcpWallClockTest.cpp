/*
 * Checks the conversion from Unix to NTP time against known values, and that Now reads the wall
 * clock and the capture clock together.
 */
#include "StreamServer/rtcp/RtcpWallClock.h"

#include <gtest/gtest.h>

#include <time.h>

namespace {

// The fraction is nanoseconds * 2^32 / 10^9, rounded down: 999999999 gives 4294967291.7, stored as
// 0xFFFFFFFB.
TEST(RtcpWallClockTest, NtpFromUnixCountsFrom1900WithBinaryFraction) {
    const struct {
        int64_t seconds;
        uint32_t nanoseconds;
        uint64_t ntp;
    } cases[] = {
        {0, 0, 2208988800ull << 32},
        {0, 500000000, 2208988800ull << 32 | 0x80000000},
        {1798761600, 250000000, (1798761600ull + 2208988800ull) << 32 | 0x40000000},  // 2027-01-01
        {0, 999999999, 2208988800ull << 32 | 0xFFFFFFFB},
    };
    for (const auto& c : cases) EXPECT_EQ(RtcpWallClock::NtpFromUnix(c.seconds, c.nanoseconds), c.ntp) << c.seconds;
    // Drops the upper and lower 16 bits, leaving seconds and fraction in units of 1/65536 s.
    EXPECT_EQ(RtcpWallClock::MiddleBits(0x0123456789ABCDEFull), 0x456789ABu);
}

TEST(RtcpWallClockTest, NowPairsBothClocksAtOneInstant) {
    // The wall clock must be read before Now, since the comparison below expects it to be the
    // earlier time.
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t before = RtcpWallClock::CaptureNow();
    const RtcpWallClock::Instant instant = RtcpWallClock::Now();
    const int64_t after = RtcpWallClock::CaptureNow();
    EXPECT_LE(before, instant.captureTime);
    EXPECT_LE(instant.captureTime, after);
    const uint64_t wallNtp = RtcpWallClock::NtpFromUnix(wall.tv_sec, static_cast<uint32_t>(wall.tv_nsec));
    EXPECT_GE(instant.ntpTime, wallNtp);
    EXPECT_LT(instant.ntpTime - wallNtp, 1ull << 32);  // within a second of it, however loaded the machine
}

}  // namespace
