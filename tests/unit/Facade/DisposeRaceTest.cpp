// dispose() while other host threads open, close and query the server: every
// call returns, with a result its contract allows.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "nuv_stream_server.h"
#include "tests/support/HangGuard.h"
#include "tests/unit/Facade/FacadeServerTest.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs four threads that open, close, dispose and query one process-wide server at random for
// three seconds, while the test thread watches for a call that does not return. Each worker
// publishes the time of its latest round in its own slot, and the watcher compares those times
// with the hang bound. Unexpected results are kept in one shared number, checked after the threads
// are joined. A last close, reopen and close then show that the server still works.
void Ignore(int32_t, int32_t, int32_t) {}

class DisposeRaceTest : public FacadeServerTest {};

TEST_F(DisposeRaceTest, FourThreadsOpenCloseAndDisposeAtRandom) {
    constexpr int kThreads = 4;
    constexpr auto kRun = 3s;
    constexpr auto kHangBound = 10s;  // one call; a working one takes well under a second
    // A slot holds the clock ticks taken just before a call; 0 means the thread has not begun or
    // has finished.
    std::array<std::atomic<Clock::rep>, kThreads> lastReturn{};
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &lastReturn, &stop, &unexpected] {
            // Fixed, distinct seeds (1, 7920, 15839, 23758) repeat each thread's choices in every
            // run; only the interleaving varies.
            std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
            while (!stop) {
                lastReturn[t] = Clock::now().time_since_epoch().count();
                int32_t result = 100000;
                switch (random() % 5) {
                    case 0:
                    case 1: {
                        result = nuv_stream_server_open(Ignore, true, true);
                        if (result != 100000 && result != 104500) unexpected = result;
                        break;
                    }
                    case 2: {
                        result = nuv_stream_server_close();
                        // Stored negated so the final check tells the calls apart: 104502 from a
                        // close shows as -104502, from an open as 104502.
                        if (result != 100000 && result != 104501) unexpected = -result;
                        break;
                    }
                    case 3: nuv_stream_server_dispose(); break;
                    default: {
                        char ip[32];
                        nuv_stream_server_get_connected_device_ip(ip, sizeof ip);
                        break;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 4));
            }
            lastReturn[t] = 0;  // done
        });
    }
    const auto end = Clock::now() + kRun;
    // Up to 13 seconds: 3 of random calls, then at most 10 for the workers to see the stop flag
    // and finish.
    while (Clock::now() < end + kHangBound) {
        if (Clock::now() >= end) stop = true;
        bool allDone = stop.load();
        for (int t = 0; t < kThreads; ++t) {
            const Clock::rep at = lastReturn[t].load();
            if (at == 0) continue;
            allDone = false;
            // Checked before the joins, since joining a thread stuck in a call would never return.
            if (Clock::now() - Clock::time_point(Clock::duration(at)) > kHangBound)
                EndHungTest("thread " + std::to_string(t) + ": a call made while another thread disposes");
        }
        if (allDone) break;
        std::this_thread::sleep_for(10ms);
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected.load(), 0) << "an open's answer, or minus a close's";
    // Whatever the threads left, the server closes, and a fresh one opens.
    ReturnsWithin<bool>(kHangBound, "the final close", [] {
        nuv_stream_server_close();
        return true;
    });
    // The server is already closed here, so a second close must answer 104501.
    EXPECT_EQ(nuv_stream_server_close(), 104501);
    EXPECT_EQ(nuv_stream_server_open(Ignore, true, true), 100000);
    EXPECT_EQ(nuv_stream_server_close(), 100000);
}

}  // namespace
