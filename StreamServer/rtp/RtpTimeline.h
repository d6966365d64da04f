// The RTP numbering of one track in one session, shared by the RTSP server
// thread (which announces where the stream starts or resumes) and the
// track's RTP sender thread (which numbers its packets). Guarded by one mutex.
//
// Contract: whatever Announce returns is what the first packet sent after
// the call carries, on the first PLAY and on every later one (resume after
// PAUSE, PLAY while playing):
// - the RTSP thread calls Announce while answering PLAY;
// - the sender calls BeginFrame before the first packet of every frame and
//   EndFrame after its last one. BeginFrame adopts a pending announcement:
//   the sequence number jumps to the announced one and the timestamps are
//   re-anchored (rtp = media timestamp + offset) so this frame carries the
//   announced rtptime; later frames keep their media spacing from there.
// - Announce waits (bounded) while a frame is being sent, so no frame is
//   split between two numberings. On resume it continues the sequence and
//   moves the timestamp on by the wall time since the last packet.
// RTCP sender reports map a packet's RTP timestamp back with the same offset.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "StreamServer/rtp/RtpStartPoint.h"

class RtpTimeline {
public:
    using Clock = std::chrono::steady_clock;
    // Longest wait of Announce for a frame in flight.
    static constexpr std::chrono::milliseconds kFrameWait{200};

    // clockRate: the track's RTP clock in Hz; initial: the first announcement.
    RtpTimeline(uint32_t clockRate, RtpStartPoint initial);

    RtpStartPoint Announce(Clock::time_point now = Clock::now());
    // Returns the frame's RTP timestamp; sets sequenceNumber when an
    // announcement is adopted.
    uint32_t BeginFrame(uint32_t mediaTimestamp, uint16_t& sequenceNumber, Clock::time_point now = Clock::now());
    // nextSequenceNumber: the number the next packet would carry. A frame that
    // sent no packet leaves an adopted announcement pending.
    void EndFrame(uint16_t nextSequenceNumber);
    // The RTP timestamp packets carry for a media timestamp (sender reports
    // map their instant the same way).
    uint32_t ToRtp(uint32_t mediaTimestamp);

private:
    const uint32_t clockRate;
    std::mutex mutex;
    std::condition_variable frameDone;
    bool inFrame = false;
    bool pending = true;
    bool adoptedInFrame = false;
    RtpStartPoint announced;
    uint32_t offset = 0;
    RtpStartPoint last;  // of the last frame sent: next sequence number, its timestamp
    Clock::time_point lastSent{};
};
