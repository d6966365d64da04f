// The media clock of one RTP track, derived from the capture clock that stamps
// every sample (CLOCK_MONOTONIC in 100-ns units). Packets and sender reports
// both take their RTP time from here, so the two tracks of a session stay
// comparable: every track's timeline is the capture clock scaled to its rate,
// to within one tick. Plain value type; lives on the track's sender thread.
#pragma once

#include <cstdint>

class RtpTrackClock {
public:
    static constexpr int64_t kUnitsPerSecond = 10000000;  // 100-ns units

    explicit RtpTrackClock(uint32_t clockRate) : rate(clockRate) {}

    // The capture clock scaled to `rate`, rounded to the nearest tick, low 32
    // bits.
    static uint32_t Scale(int64_t captureTime, uint32_t rate);

    // Counts the track's ticks from its first sample on: devices stamp whole
    // 100-ns units, so 30 fps frames come 333333 or 333334 units apart, and
    // only their distance from one start rounds to a steady 3000 ticks of
    // 90 kHz (1024 per AAC frame), wherever the start falls.
    void Start(int64_t firstCaptureTime);
    bool IsStarted() const { return started; }
    // The RTP time of an instant on the capture clock: from the start once
    // started, otherwise Scale.
    uint32_t ToRtp(int64_t captureTime) const;
    uint32_t GetClockRate() const { return rate; }

private:
    uint32_t rate;
    bool started = false;
    int64_t startTime = 0;
    uint32_t startRtp = 0;
};
