// What both RTP senders share: the session's output, numbering and timeline,
// and the loop that takes each encoded frame from the track's ring, hands it
// to SendSample and releases it. A frame taken while a pause began stays in
// the ring; once Play resumes, SendSample asks Admits, which drops what was
// captured before the resume (RtpResumeGate), and the first packet sent after
// it is followed by a sender report. Lives on its own thread; the owner's
// thread calls the sender's Setup before Start and Stop/Pause/Play while it
// runs.
// sequenceNumber runs on across sessions; Run clears setupDone at its end so
// the next session sets up anew.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/rtp/RtpResumeGate.h"
#include "StreamServer/rtp/RtpSendOptions.h"
#include "StreamServer/rtp/RtpTimeline.h"
#include "StreamServer/rtp/RtpTrackOutput.h"
#include "StreamServer/rtp/RtpTrackTarget.h"

class RtpRingSender : public RunnerBase {
public:
    void Run() final;
    uint16_t GetSequenceNumber() const { return sequenceNumber; }

protected:
    // track: the log's name of the media ("H.264", "AAC"); runFunction: the
    // log's name of the loop.
    RtpRingSender(const char* track, const char* runFunction) : track(track), runFunction(runFunction) {}

    // Starts a session on the target, reading frames from ring.
    void Begin(const RtpTrackTarget& target, uint32_t newSsrc, RingBufferIMFSample* newRing);
    // Sends one frame taken from the ring (on the sender's thread).
    virtual void SendSample(IMFSample* sample) = 0;
    // From now on frames captured before this instant are stale.
    void OnResume() override;
    // Whether SendSample may send the frame (RtpResumeGate::Pass), on the
    // sender's thread; the first frame let through after a resume is followed
    // by a sender report.
    bool Admits(int64_t sampleTime, int64_t slack, const std::function<bool()>& isKeyFrame);

    uint32_t ssrc = 0;
    uint16_t sequenceNumber = 0;
    std::shared_ptr<RtpTimeline> timeline;
    RtpTrackOutput output;

private:
    const char* const track;
    const char* const runFunction;
    RingBufferIMFSample* ring = nullptr;
    RtpResumeGate resumeGate;
};
