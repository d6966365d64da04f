#include "Platform/Threading/WakeFd.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace {

bool Readable(const WakeFd& wake, int timeoutMs) {
    pollfd entry{wake.Get(), POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(WakeFdTest, ASignalFromAnotherThreadEndsAPollUntilCleared) {
    WakeFd wake;
    ASSERT_GE(wake.Get(), 0);
    EXPECT_FALSE(Readable(wake, 0));
    std::thread signaller([&] { wake.Signal(); });
    EXPECT_TRUE(Readable(wake, 10000));
    signaller.join();
    wake.Signal();  // several signals are taken back by one Clear
    wake.Clear();
    EXPECT_FALSE(Readable(wake, 0));
    wake.Clear();  // nothing to take back: returns at once
    EXPECT_FALSE(Readable(wake, 0));
}

}  // namespace
