/*
 * Each packet taken moves theoretical on by one step; the next is due at that time less tolerance,
 * held between frameStart and latest. BeginFrame sets these up for each frame.
 */
#include "StreamServer/rtp/RtpPacer.h"

#include <algorithm>

void RtpPacer::BeginFrame(int64_t nowNs, uint32_t count, int64_t frameIntervalNs) {
    const int64_t interval = frameIntervalNs > 0 ? frameIntervalNs : kDefaultFrameIntervalNs;
    frameStart = nowNs;
    latest = nowNs + interval / 2;
    remaining = count;
    const int64_t paced = count > kBurstPackets ? count - kBurstPackets : 1;
    // At the default interval, 100 packets give 16666666 / 84 = 198412, cut to 125000 ns; 200
    // packets give 90579 ns.
    step = std::clamp<int64_t>(interval / 2 / paced, 1, kLongestStepNs);
    tolerance = step * (kBurstPackets - 1);
    theoretical = std::max(theoretical, nowNs);  // the allowance refilled since the last frame
}

int64_t RtpPacer::NextDueNs() const { return std::clamp(theoretical - tolerance, frameStart, latest); }

int64_t RtpPacer::WakeNs(int64_t nowNs) const { return std::min(std::max(NextDueNs(), nowNs + kLeastWaitNs), latest); }

uint32_t RtpPacer::Take(int64_t nowNs) {
    uint32_t taken = 0;
    while (remaining > 0 && NextDueNs() <= nowNs) {
        theoretical += step;  // a late caller catches up, but earns no new allowance
        --remaining;
        ++taken;
    }
    return taken;
}
