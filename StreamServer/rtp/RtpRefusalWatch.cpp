/*
 * Tracks the first and latest refusal of a run; a longer gap than kGapMs starts a new run.
 */
#include "StreamServer/rtp/RtpRefusalWatch.h"

void RtpRefusalWatch::NoteRefused(int64_t nowMs) {
    std::lock_guard lock(mutex);
    if (!refusing || nowMs - lastMs > kGapMs) {
        refusing = true;
        firstMs = nowMs;
    }
    lastMs = nowMs;
}

bool RtpRefusalWatch::IsPersistent(int64_t nowMs) const {
    std::lock_guard lock(mutex);
    // The run is measured to its last refusal, so waiting alone cannot make it persistent.
    return refusing && nowMs - lastMs <= kGapMs && lastMs - firstMs > persistentMs;
}

void RtpRefusalWatch::Reset() {
    std::lock_guard lock(mutex);
    refusing = false;
}
