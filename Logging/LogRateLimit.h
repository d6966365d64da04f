// Lets at most `lines` log lines of one kind through per window and counts
// the rest, so that a flood of the same event costs the log a few lines and
// a count. Pure: the time is handed in. Not thread-safe; each user keeps its own.
#pragma once

#include <cstdint>

class LogRateLimit {
public:
    struct Pass {
        bool write = false;
        // Lines held back since the last one written; said with this one.
        uint64_t suppressed = 0;
    };

    LogRateLimit(int lines, int64_t windowMs) : lines(lines), windowMs(windowMs) {}

    Pass Take(int64_t nowMs);

private:
    int lines;
    int64_t windowMs;
    int64_t windowStartMs = 0;
    int used = 0;
    bool started = false;
    uint64_t suppressed = 0;
};
