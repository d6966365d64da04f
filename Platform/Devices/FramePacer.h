// Paces a device that produces `rate` units (frames or PCM chunks) per
// second against the steady clock, the way a real device delivers. Starts
// on the first Next. Used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

class FramePacer {
public:
    // rateNumerator / rateDenominator units per second; maxBacklog: how many
    // units a late reader may still catch up on before the oldest are lost.
    FramePacer(uint64_t rateNumerator, uint64_t rateDenominator, uint64_t maxBacklog);

    // Waits up to timeoutMs for the next unit to fall due; its index, or none.
    std::optional<uint64_t> Next(int timeoutMs);
    // Time stamp of unit `index` in 100-ns units.
    int64_t TimestampOf(uint64_t index) const;
    // Starts again from unit 0 on the next call.
    void Reset();

private:
    using Clock = std::chrono::steady_clock;
    Clock::time_point DueTime(uint64_t index) const;
    uint64_t UnitsElapsed(Clock::time_point now) const;

    uint64_t rateNumerator_;
    uint64_t rateDenominator_;
    uint64_t maxBacklog_;
    bool started_ = false;
    Clock::time_point start_{};
    uint64_t next_ = 0;
};
