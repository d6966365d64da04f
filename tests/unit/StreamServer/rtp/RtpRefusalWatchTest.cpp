/*
 * Feeds RtpRefusalWatch series of refusal times in milliseconds and checks when it calls them
 * persistent.
 */
#include "StreamServer/rtp/RtpRefusalWatch.h"

#include <gtest/gtest.h>

namespace {

TEST(RtpRefusalWatchTest, PersistentOnlyAfterFiveSecondsWithoutAGap) {
    // Both limits are exact: a span of 5000 is not yet persistent, 5001 is; a pause of 1000 keeps
    // the run alive, 1001 ends it. In the last row the run restarts at 2001, so 7002 makes 5001.
    const struct {
        const char* name;
        std::vector<int64_t> refusals;
        int64_t askedAt;
        bool persistent;
    } cases[] = {
        {"none", {}, 10000, false},
        {"5 s", {0, 1000, 2000, 3000, 4000, 5000}, 5000, false},
        {"just over 5 s", {0, 1000, 2000, 3000, 4000, 4900, 5001}, 5001, true},
        {"over 5 s, asked within a gap", {0, 900, 1800, 2700, 3600, 4500, 5400}, 6400, true},
        {"over 5 s, refusals stopped", {0, 900, 1800, 2700, 3600, 4500, 5400}, 6401, false},
        {"a gap restarts the count", {0, 1000, 2000, 3001, 4000, 5000, 6000, 7000}, 7000, false},
        {"restarted, then long enough", {0, 1000, 2001, 3000, 4000, 5000, 6000, 7000, 7002}, 7002, true},
    };
    for (const auto& c : cases) {
        RtpRefusalWatch watch;
        for (const int64_t at : c.refusals) watch.NoteRefused(at);
        EXPECT_EQ(watch.IsPersistent(c.askedAt), c.persistent) << c.name;
        watch.Reset();
        EXPECT_FALSE(watch.IsPersistent(c.askedAt)) << c.name;
    }
}

}  // namespace
