/*
 * Resume closes the gate, and Pass opens it again on the first frame it admits.
 */
#include "StreamServer/rtp/RtpResumeGate.h"

void RtpResumeGate::Resume(int64_t captureTime) {
    std::lock_guard lock(mutex);
    closed = true;
    resumedAt = captureTime;
}

void RtpResumeGate::Open() {
    std::lock_guard lock(mutex);
    closed = false;
}

RtpResumeGate::Verdict RtpResumeGate::Pass(int64_t sampleTime, int64_t slack, const std::function<bool()>& isKeyFrame) {
    std::lock_guard lock(mutex);
    if (!closed) return Verdict::Send;
    if (sampleTime < resumedAt - slack) return Verdict::Drop;
    // Runs with the mutex held, so isKeyFrame must not call back into this gate.
    if (isKeyFrame && !isKeyFrame()) return Verdict::Drop;
    closed = false;
    return Verdict::FirstAfterResume;
}
