/*
 * Checks how session events pass through the queue between a pushing and a waiting side. Pushing
 * may replace an event still waiting, so a consumer that falls behind sees the latest play state
 * instead of each toggle. Waiting ends with an event or with its time-out.
 */
#include "StreamServer/rtsp/SessionEventQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using E = SessionEvent;

// A wait of 0 returns at once with no value when the queue is empty, which ends the loop.
std::vector<SessionEvent> Drain(SessionEventQueue& queue) {
    std::vector<SessionEvent> taken;
    while (const std::optional<SessionEvent> event = queue.Wait(0)) taken.push_back(*event);
    return taken;
}

struct PushCase {
    const char* name;
    std::vector<SessionEvent> pushed;
    std::vector<SessionEvent> taken;
};

class SessionEventQueuePushTest : public ::testing::TestWithParam<PushCase> {};

TEST_P(SessionEventQueuePushTest, KeepsTheOrderAndOnlyTheLastOfAPlayPauseRun) {
    SessionEventQueue queue;
    for (SessionEvent event : GetParam().pushed) queue.Push(event);
    // The size is read before Drain, which empties the queue; it shows that merging happens on
    // Push, not on Wait.
    EXPECT_EQ(queue.Size(), GetParam().taken.size());
    EXPECT_EQ(Drain(queue), GetParam().taken);
}

// In OtherEventsSplitTheRuns, Pause replaces Play, but the Play after ConnectionClosed stays
// separate. Each name becomes part of a test name, so it must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SessionEventQueuePushTest,
    ::testing::Values(PushCase{"WholeSession",
                               {E::TracksSetUp, E::Play, E::Teardown, E::SessionEnded},
                               {E::TracksSetUp, E::Play, E::Teardown, E::SessionEnded}},
                      PushCase{"TogglesEndingInPlay", {E::Play, E::Pause, E::Play, E::Pause, E::Play}, {E::Play}},
                      PushCase{"TogglesEndingInPause", {E::TracksSetUp, E::Play, E::Pause}, {E::TracksSetUp, E::Pause}},
                      PushCase{"OtherEventsSplitTheRuns",
                               {E::Play, E::Pause, E::ConnectionClosed, E::Play},
                               {E::Pause, E::ConnectionClosed, E::Play}},
                      PushCase{"RepeatedSetups", {E::TracksSetUp, E::TracksSetUp, E::TracksSetUp}, {E::TracksSetUp}},
                      PushCase{
                          "StopsAreKept", {E::StopRequested, E::StopRequested}, {E::StopRequested, E::StopRequested}}),
    [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

TEST(SessionEventQueueTest, WaitEndsWithAnEventFromAnotherThreadOrItsTimeOut) {
    SessionEventQueue queue;
    EXPECT_FALSE(queue.Wait(10).has_value());
    std::thread pusher([&] { queue.Push(E::SessionEnded); });
    // Holds whether the push comes before or during the wait; a push that failed to wake the
    // waiter would hang the test.
    EXPECT_EQ(queue.Wait(SessionEventQueue::kInfinite), E::SessionEnded);
    pusher.join();
    queue.Push(E::Play);
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
}

}  // namespace
