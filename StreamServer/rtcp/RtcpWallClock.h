// Pairs the wall clock (CLOCK_REALTIME, as NTP time for sender reports) with
// the capture clock (CLOCK_MONOTONIC, 100-ns units, the clock that stamps the
// samples) at one instant. Stateless; any thread.
#pragma once

#include <cstdint>

class RtcpWallClock {
public:
    struct Instant {
        uint64_t ntpTime = 0;     // seconds since 1900 << 32 | fraction
        int64_t captureTime = 0;  // CLOCK_MONOTONIC, 100-ns units
    };

    // Both clocks now; the capture time is the middle of two monotonic reads
    // around the wall-clock read, so the pair is off by well under 1 ms.
    static Instant Now();
    // NTP form of a Unix time (seconds and nanoseconds since 1970).
    static uint64_t NtpFromUnix(int64_t seconds, uint32_t nanoseconds);
    // The capture clock alone, 100-ns units.
    static int64_t CaptureNow();
    // The middle 32 bits of an NTP time (16.16 seconds), as LSR and receiver
    // report arrival times are compared.
    static uint32_t MiddleBits(uint64_t ntpTime) { return static_cast<uint32_t>(ntpTime >> 16); }
};
