// Paces a device that produces `rate` units (frames or PCM chunks) per
// second against the devices' shared clock (CLOCK_MONOTONIC, as V4L2 and
// ALSA stamp their buffers), the way a real device delivers, and stamps each
// unit with its due time on that clock. Aligned pacing puts every unit on a
// whole multiple of the unit interval since the clock's zero, so with a
// whole number of units per second one unit falls on every whole second.
// Starts on the first Next. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

class FramePacer {
public:
    // Nanoseconds on the clock, and a sleep until such a time; tests inject
    // a fake pair.
    struct Clock {
        std::function<int64_t()> now;
        std::function<void(int64_t)> sleepUntil;
        static Clock Monotonic();
    };

    // rateNumerator / rateDenominator units per second; maxBacklog: how many
    // units a late reader may still catch up on before the oldest are lost.
    FramePacer(uint64_t rateNumerator, uint64_t rateDenominator, uint64_t maxBacklog, bool aligned = false,
               Clock clock = Clock::Monotonic());

    // Waits up to timeoutMs for the next unit to fall due; its index since the
    // start (0, 1, ...), or none.
    std::optional<uint64_t> Next(int timeoutMs);
    // Due time of unit `index` on the clock, in 100-ns units.
    int64_t TimestampOf(uint64_t index) const;
    // Unit `index` counted from the clock's zero when aligned, else from the start.
    uint64_t AbsoluteIndex(uint64_t index) const { return first_ + index; }
    // Time on the clock (100-ns units) from which absolute indices count:
    // 0 when aligned, the start otherwise.
    int64_t OriginTime() const { return origin_ / 100; }
    // Starts again on the next call (from unit 0, or the next aligned unit).
    void Reset();

private:
    int64_t DueTime(uint64_t index) const;
    uint64_t UnitsElapsed(int64_t now) const;

    uint64_t rateNumerator_;
    uint64_t rateDenominator_;
    uint64_t maxBacklog_;
    bool aligned_;
    Clock clock_;
    bool started_ = false;
    int64_t origin_ = 0;  // ns on the clock
    uint64_t first_ = 0;  // absolute index of unit 0
    uint64_t next_ = 0;
};
