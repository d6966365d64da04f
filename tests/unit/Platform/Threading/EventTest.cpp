/*
 * Checks Event in its two modes, first on one thread with zero timeouts that only poll the state,
 * then with real waits and several waiting threads.
 */
#include "Platform/Threading/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Only bounds a failing run; a passing wait ends as soon as the event is set.
constexpr uint32_t kGenerousMs = 10000;

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
    // The first argument selects manual reset, the second the initial state.
    Event event(true, false);
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
    event.Set();
    EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
    EXPECT_TRUE(event.IsSet());
    event.Reset();
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
    EXPECT_EQ(Event(true, true).Wait(0), WaitResult::Signalled);
}

TEST(EventTest, AutoResetReleasesOneWait) {
    Event event(false, true);
    EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
    event.Set();
    event.Set();  // not counted: still one release
    EXPECT_EQ(event.Wait(0), WaitResult::Signalled);
    EXPECT_EQ(event.Wait(0), WaitResult::TimedOut);
}

TEST(EventTest, TimedWaitLastsAtLeastItsTimeOut) {
    Event event(true, false);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(event.Wait(150), WaitResult::TimedOut);
    // The bound is 5 ms below the requested 150.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(145));
}

// Waiters on other threads: a manual-reset Set releases all of them, an
// auto-reset Set exactly one.
TEST(EventTest, SetWakesAllWaitersOfAManualEventAndOneOfAnAutoEvent) {
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        constexpr int kWaiters = 3;
        Event event(manual, false);
        std::atomic<int> signalled{0};
        std::atomic<int> waiting{0};
        std::vector<std::thread> waiters;
        // In the auto case two of the three waiters must run into their timeout, so a shorter one
        // keeps the test quick.
        const uint32_t timeout = manual ? kGenerousMs : 1000;
        for (int i = 0; i < kWaiters; ++i) {
            waiters.emplace_back([&] {
                waiting++;
                if (event.Wait(timeout) == WaitResult::Signalled) signalled++;
            });
        }
        while (waiting < kWaiters) std::this_thread::yield();
        // The counter rises just before Wait is called, so this pause gives the threads time to be
        // really blocked when Set comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        event.Set();
        for (auto& waiter : waiters) waiter.join();
        EXPECT_EQ(signalled, manual ? kWaiters : 1);
    }
}

}  // namespace
