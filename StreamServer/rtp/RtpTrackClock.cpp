#include "StreamServer/rtp/RtpTrackClock.h"

uint32_t RtpTrackClock::Scale(int64_t captureTime, uint32_t rate) {
    // 128-bit product: capture times of months times 90000 overflow 64 bits.
    const __int128 scaled = static_cast<__int128>(captureTime) * rate + kUnitsPerSecond / 2;
    __int128 ticks = scaled / kUnitsPerSecond;
    if (scaled % kUnitsPerSecond < 0) --ticks;  // floor, so times before 0 keep their spacing
    return static_cast<uint32_t>(static_cast<unsigned __int128>(ticks));
}

void RtpTrackClock::Start(int64_t firstCaptureTime) {
    started = true;
    startTime = firstCaptureTime;
    startRtp = Scale(firstCaptureTime, rate);
}

uint32_t RtpTrackClock::ToRtp(int64_t captureTime) const {
    if (!started) return Scale(captureTime, rate);
    return startRtp + Scale(captureTime - startTime, rate);  // modulo 2^32
}
