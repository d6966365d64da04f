/*
 * Drives RtspLoginThrottle through its lock-out per address, its delay over all addresses
 * together, its bounded memory and its periodic summary. No clock is read: the calls that depend
 * on time get a made-up point from At, so long waits pass at once and borders can be hit exactly.
 * The parameterized cases are lists of Step rows, which one test replays in order on a fresh
 * throttle; rows have to run forward in time, since a result rests on the failures before it. The
 * later tests call the throttle directly.
 */
#include "StreamServer/rtsp/RtspLoginThrottle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TimePoint = RtspLoginThrottle::TimePoint;

// One step of a case: at `at` seconds, `address` fails, succeeds or is asked.
struct Step {
    enum Kind { Fail, Succeed, Ask } kind;
    double at;
    const char* address;
    // Fail: locked out by it (and for how many seconds); Ask: refused.
    bool expected = false;
    // Compared only when a Fail step expects a lock-out; elsewhere the 0 has no meaning.
    double lockoutS = 0;
};

struct ThrottleCase {
    const char* name;
    std::vector<Step> steps;
};

// Second 0 lies one hour after the clock's epoch, so a ten-minute window looking back from an
// early step does not reach before it. The cast drops what is finer than a clock tick.
TimePoint At(double seconds) {
    return TimePoint{} + 1h + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
}

// Builds failures that lie "every" seconds apart, of which just the last is expected to lock. With
// the defaults and from 0 they fall at 0, 1, 2, 3 and 4 s, so the 30 s lock-out ends at 34 s; the
// cases below count from that end.
std::vector<Step> FiveFailures(const char* address, double from, double every = 1, double lockoutS = 30) {
    std::vector<Step> steps;
    for (int i = 0; i < RtspLoginThrottle::kMaxFailures; ++i) {
        const bool last = i + 1 == RtspLoginThrottle::kMaxFailures;
        steps.push_back({Step::Fail, from + i * every, address, last, last ? lockoutS : 0});
    }
    return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class RtspLoginThrottleTest : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(RtspLoginThrottleTest, LocksOutAnAddressAfterFiveFailures) {
    RtspLoginThrottle throttle;
    int index = 0;
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(testing::Message() << "step " << index++ << " at " << step.at << " s, " << step.address);
        switch (step.kind) {
            case Step::Fail: {
                const RtspLoginThrottle::Failure failure = throttle.NoteFailure(step.address, At(step.at));
                // lockedOut marks the failure that starts a lock-out, not the state of the
                // address: a failure noted while one is running gives false.
                EXPECT_EQ(failure.lockedOut, step.expected);
                if (step.expected) {
                    EXPECT_EQ(std::chrono::duration<double>(failure.lockout).count(), step.lockoutS);
                }
                break;
            }
            case Step::Succeed: throttle.NoteSuccess(step.address); break;
            case Step::Ask: EXPECT_EQ(throttle.Refuses(step.address, At(step.at)), step.expected); break;
        }
    }
}

// The end of a lock-out is exclusive: refused at 33.9 s, admitted at 34 s. Old failures go on
// counting while they are within ten minutes, so a single one at 35 s locks again, for 60 s until
// 95 s. In the 15-minute case the failure at 939 s has just the one at 458 s within the 600 s
// before it; those at 940, 941 and 942 s bring the count to five, and doubling 480 s gives 900 s
// instead of 960.
INSTANTIATE_TEST_SUITE_P(
    Steps, RtspLoginThrottleTest,
    ::testing::Values(
        ThrottleCase{"four_failures_lock_nothing",
                     {{Step::Fail, 0, "a"},
                      {Step::Fail, 1, "a"},
                      {Step::Fail, 2, "a"},
                      {Step::Fail, 3, "a"},
                      {Step::Ask, 4, "a", false}}},
        ThrottleCase{"fifth_failure_locks_for_30_s",
                     Join({FiveFailures("a", 0),
                           {{Step::Ask, 5, "a", true}, {Step::Ask, 33.9, "a", true}, {Step::Ask, 34, "a", false}}})},
        ThrottleCase{"other_addresses_are_not_locked", Join({FiveFailures("a", 0), {{Step::Ask, 5, "b", false}}})},
        ThrottleCase{"failures_spread_over_more_than_ten_minutes_lock_nothing",
                     Join({{{Step::Fail, 0, "a"}},
                           {{Step::Fail, 200, "a"}, {Step::Fail, 400, "a"}, {Step::Fail, 500, "a"}},
                           {{Step::Fail, 600.5, "a", false}, {Step::Ask, 601, "a", false}}})},
        ThrottleCase{"five_within_ten_minutes_lock",
                     Join({FiveFailures("a", 0, 149.9), {{Step::Ask, 600, "a", true}}})},
        ThrottleCase{"each_lock_out_doubles_the_back_off", Join({FiveFailures("a", 0),
                                                                 {{Step::Fail, 35, "a", true, 60},
                                                                  {Step::Ask, 94, "a", true},
                                                                  {Step::Ask, 96, "a", false},
                                                                  {Step::Fail, 96, "a", true, 120},
                                                                  {Step::Fail, 217, "a", true, 240}}})},
        ThrottleCase{"the_back_off_stops_at_15_minutes",
                     Join({FiveFailures("a", 0),
                           {{Step::Fail, 35, "a", true, 60},
                            {Step::Fail, 96, "a", true, 120},
                            {Step::Fail, 217, "a", true, 240},
                            {Step::Fail, 458, "a", true, 480},
                            // The last five failures now span more than ten minutes: four more are needed.
                            {Step::Fail, 939, "a", false},
                            {Step::Fail, 940, "a", false},
                            {Step::Fail, 941, "a", false},
                            {Step::Fail, 942, "a", true, 900},
                            {Step::Ask, 1841, "a", true},
                            {Step::Ask, 1842, "a", false}}})},
        ThrottleCase{"attempts_while_locked_are_not_counted",
                     Join({FiveFailures("a", 0),
                           {{Step::Fail, 10, "a", false}, {Step::Fail, 20, "a", false}, {Step::Ask, 34, "a", false}}})},
        ThrottleCase{"a_success_clears_the_count",
                     {{Step::Fail, 0, "a"},
                      {Step::Fail, 1, "a"},
                      {Step::Fail, 2, "a"},
                      {Step::Fail, 3, "a"},
                      {Step::Succeed, 4, "a"},
                      {Step::Fail, 5, "a", false},
                      {Step::Ask, 6, "a", false}}},
        ThrottleCase{"a_success_resets_the_back_off",
                     Join({FiveFailures("a", 0), {{Step::Succeed, 40, "a"}}, FiveFailures("a", 50)})},
        ThrottleCase{"a_quiet_address_is_forgotten", Join({FiveFailures("a", 0), FiveFailures("a", 34 + 60 * 26)})}),
    [](const ::testing::TestParamInfo<ThrottleCase>& info) { return std::string(info.param.name); });

TEST(RtspLoginThrottleGlobalTest, DelaysAnswersOverTheGlobalBoundWithoutLockingAnyone) {
    RtspLoginThrottle throttle;
    // One failure from each of many addresses: nobody reaches five.
    const auto address = [](int i) { return "10.0.0." + std::to_string(i); };
    for (int i = 0; i < RtspLoginThrottle::kGlobalFailures; ++i) {
        EXPECT_EQ(throttle.NoteFailure(address(i), At(i)).delay, std::chrono::steady_clock::duration::zero()) << i;
    }
    // One more than kGlobalFailures within a minute: the answer is delayed, yet the address, with
    // its single failure, is not locked out.
    const RtspLoginThrottle::Failure over = throttle.NoteFailure(address(100), At(59));
    EXPECT_EQ(over.delay, RtspLoginThrottle::kOverloadDelay);
    EXPECT_FALSE(over.lockedOut);
    EXPECT_FALSE(throttle.Refuses("192.168.1.20", At(59)));
    // The bound is over the last minute: once the early failures are older, no delay.
    EXPECT_EQ(throttle.NoteFailure(address(101), At(200)).delay, std::chrono::steady_clock::duration::zero());
}

TEST(RtspLoginThrottleGlobalTest, KeepsABoundedNumberOfAddressesAndTheLockedOnes) {
    RtspLoginThrottle throttle;
    throttle.NoteFailure("locked", At(0));
    // Together with the failure above, the fifth is the one at 3 s, so the lock-out runs until 33
    // s. The flood at 10 s and the question at 11 s thus come while the entry has to be kept.
    for (const Step& step : FiveFailures("locked", 0)) throttle.NoteFailure(step.address, At(step.at));
    for (size_t i = 0; i < 3 * RtspLoginThrottle::kMaxAddresses; ++i) {
        throttle.NoteFailure("10.1." + std::to_string(i), At(10));
    }
    EXPECT_LE(throttle.TrackedAddresses(), RtspLoginThrottle::kMaxAddresses);
    EXPECT_TRUE(throttle.Refuses("locked", At(11)));
}

TEST(RtspLoginThrottleGlobalTest, SummarisesAtMostOncePerMinute) {
    RtspLoginThrottle throttle;
    EXPECT_FALSE(throttle.TakeSummary(At(0)));
    for (const Step& step : FiveFailures("a", 0)) throttle.NoteFailure(step.address, At(step.at));
    // Refuses also counts: this call and the one at 6 s make up the two refusedAttempts of the
    // summary.
    EXPECT_TRUE(throttle.Refuses("a", At(5)));
    EXPECT_FALSE(throttle.TakeSummary(At(5)));  // the first lock-out has a line of its own
    EXPECT_TRUE(throttle.Refuses("a", At(6)));
    EXPECT_FALSE(throttle.TakeSummary(At(64)));
    // 65.5 s is more than a minute after the call at 5 s; 64 s was not.
    const auto summary = throttle.TakeSummary(At(65.5));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->lockouts, 1u);
    EXPECT_EQ(summary->refusedAttempts, 2u);
    EXPECT_EQ(summary->lockedAddresses, 0u);      // its 30 s are over
    EXPECT_FALSE(throttle.TakeSummary(At(200)));  // nothing new
}

TEST(RtspLoginThrottleGlobalTest, TestsMayShortenTheFirstLockOut) {
    // The lock-out starts with the failure at 4 s and so ends at 4.5 s. The 30 s in the steps is
    // not compared here.
    RtspLoginThrottle throttle(std::chrono::milliseconds(500));
    for (const Step& step : FiveFailures("a", 0)) throttle.NoteFailure(step.address, At(step.at));
    EXPECT_TRUE(throttle.Refuses("a", At(4.4)));
    EXPECT_FALSE(throttle.Refuses("a", At(4.5)));
}

}  // namespace
