#include "StreamServer/rtp/RtpRingSender.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/rtcp/RtcpWallClock.h"

namespace {

// Short, so a stop is seen soon after the producer has gone quiet.
constexpr uint32_t kRingWaitMs = 100;

}  // namespace

void RtpRingSender::Begin(const RtpTrackTarget& target, uint32_t newSsrc, RingBufferIMFSample* newRing) {
    ssrc = target.send.ssrc.value_or(newSsrc);
    output.Begin(target, ssrc);
    ring = newRing;
    timeline = target.send.timeline;
    resumeGate.Open();
}

void RtpRingSender::OnResume() { resumeGate.Resume(RtcpWallClock::CaptureNow()); }

bool RtpRingSender::Admits(int64_t sampleTime, int64_t slack, const std::function<bool()>& isKeyFrame) {
    const RtpResumeGate::Verdict verdict = resumeGate.Pass(sampleTime, slack, isKeyFrame);
    if (verdict == RtpResumeGate::Verdict::FirstAfterResume) output.ReportAfterNextPacket();
    return verdict != RtpResumeGate::Verdict::Drop;
}

void RtpRingSender::Run() {
    NUV_LOG_DEBUG(stringf("Thread started: RTP %s", track), runFunction);
    while (!stopRequested) {
        if (paused) {
            WaitWhilePaused();
            continue;
        }
        bool timedOut = false;
        IMFSample* sample = ring->AcquireReadBuffer(kRingWaitMs, &timedOut);
        if (sample == nullptr) {
            if (timedOut) {
                NUV_LOG_DEBUG(stringf("Timeout while trying to read %s encoded frame from ring buffer", track),
                              runFunction);
            }
            continue;
        }
        // Paused during the wait: the frame stays in the ring; after Play
        // SendSample drops it, as it was captured before the resume.
        if (paused) continue;
        SendSample(sample);
        ring->ReleaseReadBuffer();
    }
    output.End();
    stopRequested = false;
    setupDone = false;
    NUV_LOG_DEBUG(stringf("Thread ended: RTP %s", track), runFunction);
}
