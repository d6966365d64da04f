/*
 * Checks the life of a Thread: waiting with a timeout, joining, recognising itself, and being
 * destroyed while its body still runs. Events hold each body back until the test has reached the
 * state it wants to observe.
 */
#include "Platform/Threading/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

constexpr uint32_t kGenerousMs = 10000;

TEST(ThreadTest, WaitTimesOutWhileTheBodyRunsAndSignalsWhenItReturns) {
    Event release(true, false);
    std::atomic<bool> ran{false};
    auto thread = Thread::Start([&] {
        release.Wait(kGenerousMs);
        ran = true;
    });
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->IsRunning());
    EXPECT_EQ(thread->Wait(50), WaitResult::TimedOut);
    EXPECT_FALSE(thread->IsCurrentThread());

    release.Set();
    EXPECT_EQ(thread->Wait(kGenerousMs), WaitResult::Signalled);
    EXPECT_EQ(thread->Wait(0), WaitResult::Signalled);  // stays signalled
    EXPECT_FALSE(thread->IsRunning());
    thread->Join();
    thread->Join();  // a second join is harmless
    EXPECT_TRUE(ran);
}

TEST(ThreadTest, KnowsItsOwnThread) {
    std::atomic<bool> isCurrent{false};
    std::unique_ptr<Thread> thread;
    Event started(true, false);
    thread = Thread::Start([&] {
        // The body reads the thread variable, which is assigned only after Start returns. Waiting
        // for the event keeps it from reading an empty pointer.
        started.Wait(kGenerousMs);
        isCurrent = thread->IsCurrentThread();
    });
    ASSERT_NE(thread, nullptr);
    started.Set();
    thread->Join();
    EXPECT_TRUE(isCurrent);
}

TEST(ThreadTest, DestroyingARunningThreadLetsItFinish) {
    // Shared ownership, copied into the body, keeps both events alive for as long as the detached
    // thread may use them.
    auto release = std::make_shared<Event>(true, false);
    auto finished = std::make_shared<Event>(true, false);
    auto thread = Thread::Start([release, finished] {
        release->Wait(kGenerousMs);
        finished->Set();
    });
    ASSERT_NE(thread, nullptr);
    thread.reset();  // must detach, not terminate the process
    release->Set();
    EXPECT_EQ(finished->Wait(kGenerousMs), WaitResult::Signalled);
}

}  // namespace
