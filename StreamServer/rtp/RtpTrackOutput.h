// How one track's packets leave and what RTCP goes with them: RTP datagrams
// over UDP at once, or, for a track carried over the RTSP connection, each
// frame's packets as interleaved frames handed to the connection's writer
// whole (so a slow reader drops whole frames). Counts what was sent and sends
// the track's sender reports when they are due. Lives on the track's sender
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "StreamServer/rtcp/RtcpPacketWriter.h"
#include "StreamServer/rtcp/RtcpReportSchedule.h"
#include "StreamServer/rtp/RtpPacketSender.h"
#include "StreamServer/rtp/RtpSegmentSender.h"
#include "StreamServer/rtp/RtpTrackTarget.h"

class RtpTrackOutput {
public:
    // The RTP time of the track's packets at an instant of the capture clock.
    using RtpClock = std::function<uint32_t(int64_t captureTime)>;

    // A new session's target; the next packet is followed by a report.
    void Begin(const RtpTrackTarget& target, uint32_t ssrc);
    // Lets go of the session's connection.
    void End();
    bool IsInterleaved() const { return target.interleaved != nullptr; }

    // One RTP packet of the current frame.
    void Send(const uint8_t* packet, uint32_t size, const char* failureText, const char* function);
    // count packets of the current frame, packet i at packets + i * stride,
    // sizes[i] bytes: over UDP in as few sends as the kernel allows
    // (RtpSegmentSender), interleaved appended as Send does.
    void SendRun(const uint8_t* packets, uint32_t stride, const uint32_t* sizes, uint32_t count,
                 const char* failureText, const char* function);
    // The frame's last packet was sent: interleaved packets go to the
    // connection now. True when the connection dropped video and wants a key
    // frame.
    bool EndFrame(bool video, bool keyFrame);
    // A PLAY after a PAUSE: report again right after the next packet.
    void ReportAfterNextPacket() { schedule.ReportAfterNextPacket(); }
    // Sends a sender report if one is due.
    void ReportIfDue(const RtpClock& rtpAt);

private:
    void SendReport(const RtpClock& rtpAt);

    RtpTrackTarget target;
    uint32_t ssrc = 0;
    RtcpReportSchedule schedule;
    RtpPacketSender sender;
    RtpPacketSender reportSender;
    RtpSegmentSender segments;
    std::vector<uint8_t> frame;  // interleaved packets of the current frame
    std::array<uint8_t, RtcpPacketWriter::kMaxCompoundSize> report{};
};
