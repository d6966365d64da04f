#include "StreamServer/rtcp/RtcpWallClock.h"

#include <time.h>

namespace {

// Seconds from 1900-01-01 (NTP era 0) to 1970-01-01.
constexpr uint64_t kNtpUnixOffset = 2208988800ull;

int64_t To100ns(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 10000000 + time.tv_nsec / 100; }

}  // namespace

RtcpWallClock::Instant RtcpWallClock::Now() {
    timespec before{};
    timespec wall{};
    timespec after{};
    ::clock_gettime(CLOCK_MONOTONIC, &before);
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_MONOTONIC, &after);
    Instant instant;
    instant.ntpTime = NtpFromUnix(wall.tv_sec, static_cast<uint32_t>(wall.tv_nsec));
    instant.captureTime = (To100ns(before) + To100ns(after)) / 2;
    return instant;
}

uint64_t RtcpWallClock::NtpFromUnix(int64_t seconds, uint32_t nanoseconds) {
    const uint64_t ntpSeconds = static_cast<uint64_t>(seconds) + kNtpUnixOffset;
    const uint64_t fraction = (static_cast<uint64_t>(nanoseconds) << 32) / 1000000000ull;
    return ntpSeconds << 32 | (fraction & 0xFFFFFFFFull);
}

int64_t RtcpWallClock::CaptureNow() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return To100ns(now);
}
