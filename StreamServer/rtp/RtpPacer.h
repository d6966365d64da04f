// Spreads one frame's packets over time so that a large frame (a key frame at
// 1080p is a hundred packets) does not leave as one burst that a Wi-Fi link
// or a small receive buffer drops. The first kBurstPackets of a frame go at
// once, so an ordinary frame leaves as before; the rest follow one every step,
// the step chosen so that the frame's last packet leaves within half a frame
// interval, and never longer than kLongestStepNs. A rate limit with a burst
// allowance (GCRA): a frame right after a paced one gets less of a burst, and
// a sender that looks late sends what fell due meanwhile, no more.
// Pure logic: the caller supplies the clock. Used by one sender thread.
#pragma once

#include <cstdint>

class RtpPacer {
public:
    static constexpr uint32_t kBurstPackets = 16;
    static constexpr int64_t kLongestStepNs = 125000;  // at least 8 packets per ms beyond the burst
    static constexpr int64_t kDefaultFrameIntervalNs = 1000000000 / 30;
    // A sender waits at least this long between sends of a frame, so a key
    // frame costs tens of wake-ups, not one per packet; what fell due
    // meanwhile leaves together.
    static constexpr int64_t kLeastWaitNs = 500000;

    // A frame of count packets is ready at nowNs; frameIntervalNs: the time
    // between frames (0 or less: kDefaultFrameIntervalNs).
    void BeginFrame(int64_t nowNs, uint32_t count, int64_t frameIntervalNs);
    // How many of the frame's remaining packets may leave at nowNs; they are
    // counted as sent then.
    uint32_t Take(int64_t nowNs);
    // When the frame's next packet may leave; meaningless once none remain.
    int64_t NextDueNs() const;
    // When a sender that found nothing due at nowNs is to look again: the
    // next packet's time, at least kLeastWaitNs on, at most the frame's end.
    int64_t WakeNs(int64_t nowNs) const;
    uint32_t Remaining() const { return remaining; }

private:
    int64_t frameStart = 0;
    int64_t latest = 0;  // the frame's last packet leaves by then
    int64_t step = 0;
    int64_t tolerance = 0;
    int64_t theoretical = 0;  // when the allowance is whole again
    uint32_t remaining = 0;
};
