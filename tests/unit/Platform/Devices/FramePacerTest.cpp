/*
 * Checks how a FramePacer numbers its units, waits for them and stamps them. Most tests hand it a
 * FakeDeviceClock, which moves forward as the pacer waits, so waiting times are compared to the
 * nanosecond; the last test runs on the real clock. Clock values are in nanoseconds and time
 * stamps in units of 100 ns, hence the divisions by 100.
 */
#include "Platform/Native/FramePacer.h"

#include <gtest/gtest.h>
#include <time.h>

#include "tests/unit/Platform/Devices/FakeDeviceClock.h"

namespace {

constexpr int64_t kSecondNs = 1000000000;

TEST(FramePacerTest, StampsUnitsOnTheClockFromTheStart) {
    FakeDeviceClock clock(1000 * kSecondNs + 123456789);
    FramePacer pacer(30, 1, 1, false, clock.Clock());
    ASSERT_EQ(pacer.Next(100), 0u);
    EXPECT_EQ(pacer.TimestampOf(0), (1000 * kSecondNs + 123456789) / 100);
    ASSERT_EQ(pacer.Next(100), 1u);
    // Unit 0 is due at once; for unit 1 the pacer waits one interval, 1000000000 / 30 = 33333333
    // ns.
    EXPECT_EQ(clock.Now(), 1000 * kSecondNs + 123456789 + kSecondNs / 30);
    EXPECT_EQ(pacer.TimestampOf(3) - pacer.TimestampOf(0), 1000000);
}

TEST(FramePacerTest, AlignedUnitsFallOnWholeMultiplesOfTheInterval) {
    struct Case {
        uint64_t rate;
        int64_t startNs;
        uint64_t firstAbsolute;
    };
    const Case cases[] = {
        {30, 1000 * kSecondNs + 1, 30001},    // just past a whole second: the next frame
        {30, 1000 * kSecondNs, 30000},        // exactly on it
        {30, 1000 * kSecondNs - 1, 30000},    // just before it
        {100, 7 * kSecondNs + 5000001, 701},  // 10 ms chunks
        {25, 3 * kSecondNs + kSecondNs / 2, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startNs);
        FakeDeviceClock clock(c.startNs);
        FramePacer pacer(c.rate, 1, 1, true, clock.Clock());
        ASSERT_EQ(pacer.Next(1000), 0u);
        // The first unit is the first multiple at or after the start: 25 per second from 3.5 s
        // gives 87.5, so unit 88, due at 3.52 s.
        EXPECT_EQ(pacer.AbsoluteIndex(0), c.firstAbsolute);
        EXPECT_EQ(pacer.OriginTime(), 0);
        EXPECT_EQ(clock.Now(), static_cast<int64_t>(c.firstAbsolute) * kSecondNs / static_cast<int64_t>(c.rate));
        // The unit on the next whole second is stamped exactly on it.
        const uint64_t toSecond = (c.rate - c.firstAbsolute % c.rate) % c.rate;
        // From 88 at 25 per second, 12 more units reach 100, the 4 s mark.
        EXPECT_EQ(pacer.TimestampOf(toSecond) % 10000000, 0);
        EXPECT_NE(pacer.TimestampOf(toSecond + 1) % 10000000, 0);
    }
}

TEST(FramePacerTest, LateReaderLosesUnitsBeyondTheBacklog) {
    FakeDeviceClock clock(5 * kSecondNs);
    FramePacer pacer(100, 1, 2, true, clock.Clock());
    ASSERT_EQ(pacer.Next(100), 0u);
    clock.Advance(kSecondNs / 10);  // ten chunks late
    // Unit 10 is due now and the backlog of 2 keeps 8 and 9, so units 1 to 7 are lost.
    EXPECT_EQ(pacer.Next(100), 8u);
    EXPECT_EQ(pacer.Next(100), 9u);
    EXPECT_EQ(pacer.Next(100), 10u);
    EXPECT_EQ(pacer.TimestampOf(10), 5 * 10000000 + 10 * 100000);
}

TEST(FramePacerTest, TimesOutWhenTheNextUnitIsFarAndRestartsOnReset) {
    FakeDeviceClock clock(kSecondNs);
    FramePacer pacer(1, 1, 1, false, clock.Clock());
    ASSERT_EQ(pacer.Next(10), 0u);
    EXPECT_FALSE(pacer.Next(10));
    // The failed wait used up its 10 ms, so after Reset the new unit 0 is stamped 1.01 s.
    EXPECT_EQ(clock.Now(), kSecondNs + 10000000);
    pacer.Reset();
    ASSERT_EQ(pacer.Next(10), 0u);
    EXPECT_EQ(pacer.TimestampOf(0), (kSecondNs + 10000000) / 100);
}

TEST(FramePacerTest, RealClockIsMonotonic) {
    FramePacer pacer(1000, 1, 1);
    ASSERT_TRUE(pacer.Next(100));
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t nowHundredNs = (int64_t{now.tv_sec} * kSecondNs + now.tv_nsec) / 100;
    EXPECT_LE(pacer.TimestampOf(0), nowHundredNs);
    EXPECT_GT(pacer.TimestampOf(0), nowHundredNs - 10000000);  // within the second before
}

}  // namespace
