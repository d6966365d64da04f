/*
 * Feeds made-up times to a limiter and checks which lines it lets through and how many held-back
 * lines each written one reports. The times are plain numbers, so no test has to wait.
 */
#include "Logging/LogRateLimit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(LogRateLimitTest, LetsThroughTheFirstLinesOfEachWindowAndCountsTheRest) {
    const struct {
        const char* name;
        std::vector<int64_t> at;
        std::vector<bool> written;
        // One entry for each written line, not for each time: five times with two held back give
        // three entries.
        std::vector<uint64_t> suppressed;  // said with each written line, in order
    } cases[] = {
        {"under the bound", {0, 10, 20}, {true, true, true}, {0, 0, 0}},
        {"over the bound", {0, 1, 2, 3, 4}, {true, true, true, false, false}, {0, 0, 0}},
        {"the next window says how many were held back",
         {0, 1, 2, 3, 4, 1000, 1001},
         {true, true, true, false, false, true, true},
         {0, 0, 0, 2, 0}},
        {"a clock that goes back starts a window",
         {5000, 5001, 5002, 5003, 10},
         {true, true, true, false, true},
         {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three lines for each window of 1000. In the third row 3 and 4 are held back, and 1000
        // already opens the next window and reports 2.
        LogRateLimit limit(3, 1000);
        std::vector<bool> written;
        std::vector<uint64_t> suppressed;
        for (const int64_t at : c.at) {
            const LogRateLimit::Pass pass = limit.Take(at);
            written.push_back(pass.write);
            if (pass.write) suppressed.push_back(pass.suppressed);
        }
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(suppressed, c.suppressed);
    }
}

}  // namespace
