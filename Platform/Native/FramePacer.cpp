/*
 * Turns a fractional rate into due times on a clock and sleeps until each unit falls due. The
 * first Next fixes origin_ and first_, on which later due times and stamps rest. Times are
 * computed from the index rather than by adding intervals, so rounding does not build up.
 */
#include "Platform/Native/FramePacer.h"

#include <time.h>

namespace {
constexpr int64_t kNsPerSecond = 1000000000;

int64_t MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * kNsPerSecond + now.tv_nsec;
}

void SleepUntilMonotonic(int64_t ns) {
    const timespec due{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
    // The due time is absolute, so an interrupted sleep can simply be repeated.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
    }
}
}  // namespace

FramePacer::Clock FramePacer::Clock::Monotonic() { return {MonotonicNow, SleepUntilMonotonic}; }

// A zero in either part of the rate becomes 1, which keeps the divisions below defined.
FramePacer::FramePacer(uint64_t rateNumerator, uint64_t rateDenominator, uint64_t maxBacklog, bool aligned, Clock clock)
    : rateNumerator_(rateNumerator ? rateNumerator : 1),
      rateDenominator_(rateDenominator ? rateDenominator : 1),
      maxBacklog_(maxBacklog),
      aligned_(aligned),
      clock_(std::move(clock)) {}

int64_t FramePacer::DueTime(uint64_t index) const {
    const __int128 units = static_cast<__int128>(first_) + index;
    return origin_ + static_cast<int64_t>(units * kNsPerSecond * rateDenominator_ / rateNumerator_);
}

// Rounds down, so a unit just due may not count yet: at 30 per second unit 1 is due at 33333333
// ns, where this still gives 0. Next uses the result only to find lost units.
uint64_t FramePacer::UnitsElapsed(int64_t now) const {
    const __int128 absolute = static_cast<__int128>(now - origin_) * rateNumerator_ /
                              (static_cast<__int128>(kNsPerSecond) * rateDenominator_);
    return absolute > first_ ? static_cast<uint64_t>(absolute - first_) : 0;
}

std::optional<uint64_t> FramePacer::Next(int timeoutMs) {
    int64_t now = clock_.now();
    if (!started_) {
        started_ = true;
        next_ = 0;
        origin_ = aligned_ ? 0 : now;
        // The first aligned unit at or after now.
        const __int128 period = static_cast<__int128>(kNsPerSecond) * rateDenominator_;
        // At 30 units per second and 1.01 s on the clock, 30.3 is rounded up to 31, due at about
        // 1.033 s.
        first_ =
            aligned_ ? static_cast<uint64_t>((static_cast<__int128>(now) * rateNumerator_ + period - 1) / period) : 0;
    }
    const int64_t due = DueTime(next_);
    const int64_t timeoutNs = int64_t{timeoutMs} * 1000000;
    if (due > now + timeoutNs) {
        // next_ is not advanced, so the same unit is awaited by the next call.
        clock_.sleepUntil(now + timeoutNs);
        return std::nullopt;
    }
    if (due > now) {
        clock_.sleepUntil(due);
        now = clock_.now();
    }
    const uint64_t current = UnitsElapsed(now);
    // Units the reader was too late for are lost, as in a device's own buffer.
    if (current > next_ + maxBacklog_) next_ = current - maxBacklog_;
    // With next_ at 3, a backlog of 2 and current at 10, unit 8 is returned here, and 9 and 10 can
    // still follow.
    return next_++;
}

int64_t FramePacer::TimestampOf(uint64_t index) const {
    const __int128 units = static_cast<__int128>(first_) + index;
    return origin_ / 100 + static_cast<int64_t>(units * 10000000 * rateDenominator_ / rateNumerator_);
}

// The old origin stays readable until the next call to Next replaces it.
void FramePacer::Reset() { started_ = false; }
