/*
 * Announce fixes a start point under the mutex, BeginFrame adopts it by changing the offset that
 * ToRtp also applies, and EndFrame records where the next announcement continues.
 */
#include "StreamServer/rtp/RtpTimeline.h"

RtpTimeline::RtpTimeline(uint32_t rate, RtpStartPoint initial) : clockRate(rate), announced(initial) {}

RtpStartPoint RtpTimeline::Announce(Clock::time_point now) {
    std::unique_lock lock(mutex);
    frameDone.wait_for(lock, kFrameWait, [this] { return !inFrame; });
    // A second PLAY before any frame gets the same answer, so both promises hold.
    if (pending) return announced;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - lastSent).count();
    // Half a second at 90000 Hz gives 45000 ticks; a time before the last frame adds none.
    const uint64_t ticks = elapsed > 0 ? static_cast<uint64_t>(elapsed) * clockRate / 1000000 : 0;
    announced = {last.sequenceNumber, static_cast<uint32_t>(last.timestamp + ticks)};
    pending = true;
    return announced;
}

uint32_t RtpTimeline::BeginFrame(uint32_t mediaTimestamp, uint16_t& sequenceNumber, Clock::time_point now) {
    std::lock_guard lock(mutex);
    inFrame = true;
    adoptedInFrame = pending;
    if (pending) {
        offset = announced.timestamp - mediaTimestamp;  // modulo 2^32, as RTP timestamps wrap
        sequenceNumber = announced.sequenceNumber;
        pending = false;
    }
    last.timestamp = mediaTimestamp + offset;
    lastSent = now;
    return last.timestamp;
}

uint32_t RtpTimeline::ToRtp(uint32_t mediaTimestamp) {
    std::lock_guard lock(mutex);
    return mediaTimestamp + offset;
}

void RtpTimeline::EndFrame(uint16_t nextSequenceNumber) {
    {
        std::lock_guard lock(mutex);
        inFrame = false;
        // An unchanged sequence number means the frame sent nothing, so the next frame must adopt
        // the announcement again.
        if (adoptedInFrame && nextSequenceNumber == announced.sequenceNumber) pending = true;
        last.sequenceNumber = nextSequenceNumber;
    }
    frameDone.notify_all();
}
