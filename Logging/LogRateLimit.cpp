/*
 * Passes at most `lines` log lines per window; the next one passed carries the number suppressed
 * before it.
 */
#include "Logging/LogRateLimit.h"

LogRateLimit::Pass LogRateLimit::Take(int64_t nowMs) {
    if (!started || nowMs - windowStartMs >= windowMs || nowMs < windowStartMs) {
        started = true;
        windowStartMs = nowMs;
        used = 0;
    }
    if (used >= lines) {
        ++suppressed;
        return {};
    }
    ++used;
    Pass pass{true, suppressed};
    suppressed = 0;
    return pass;
}
