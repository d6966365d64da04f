// What one track of a session has sent, for the sender report that opens its
// BYE: the packet and octet counts and the RTP time of the latest report's
// instant. Written by the track's sender thread, read by the RTSP server
// thread when the session ends; guarded by one mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "StreamServer/rtcp/RtcpPacketWriter.h"

class RtcpSenderRecord {
public:
    // clockRate: the track's RTP clock in Hz.
    explicit RtcpSenderRecord(uint32_t clockRate) : clockRate(clockRate) {}

    // The counts after a frame's packets (RTCP counts wrap at 32 bits).
    void NoteCounts(uint32_t packets, uint32_t octets);
    // A sender report went out for this instant of the capture clock.
    void NoteReport(int64_t captureTime, uint32_t rtpTime);

    // The sender facts at now (wall clock and capture clock): the latest
    // report's RTP time moved on by the capture time since. Nothing before
    // the first report: a source that sent nothing is no sender.
    std::optional<RtcpSenderInfo> At(uint64_t ntpTime, int64_t captureTime, uint32_t ssrc) const;

private:
    const uint32_t clockRate;
    mutable std::mutex mutex;
    uint32_t packets = 0;
    uint32_t octets = 0;
    bool reported = false;
    int64_t reportCaptureTime = 0;
    uint32_t reportRtpTime = 0;
};
