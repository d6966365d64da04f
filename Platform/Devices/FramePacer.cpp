#include "Platform/Devices/FramePacer.h"

#include <thread>

FramePacer::FramePacer(uint64_t rateNumerator, uint64_t rateDenominator, uint64_t maxBacklog)
    : rateNumerator_(rateNumerator ? rateNumerator : 1),
      rateDenominator_(rateDenominator ? rateDenominator : 1),
      maxBacklog_(maxBacklog) {}

FramePacer::Clock::time_point FramePacer::DueTime(uint64_t index) const {
    const auto ns = static_cast<__int128>(index) * 1000000000 * rateDenominator_ / rateNumerator_;
    return start_ + std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

uint64_t FramePacer::UnitsElapsed(Clock::time_point now) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count();
    return static_cast<uint64_t>(static_cast<__int128>(ns) * rateNumerator_ / (1000000000 * __int128(rateDenominator_)));
}

std::optional<uint64_t> FramePacer::Next(int timeoutMs) {
    auto now = Clock::now();
    if (!started_) {
        started_ = true;
        start_ = now;
        next_ = 0;
    }
    const auto due = DueTime(next_);
    if (due > now + std::chrono::milliseconds(timeoutMs)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return std::nullopt;
    }
    if (due > now) {
        std::this_thread::sleep_until(due);
        now = Clock::now();
    }
    const uint64_t current = UnitsElapsed(now);
    // Units the reader was too late for are lost, as in a device's own buffer.
    if (current > next_ + maxBacklog_) next_ = current - maxBacklog_;
    return next_++;
}

int64_t FramePacer::TimestampOf(uint64_t index) const {
    return static_cast<int64_t>(static_cast<__int128>(index) * 10000000 * rateDenominator_ / rateNumerator_);
}

void FramePacer::Reset() { started_ = false; }
