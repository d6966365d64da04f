/*
 * Sends one track's packets either straight to UDP or into a buffer that collects the current
 * frame for the RTSP connection. A session runs from Begin to End; within it each frame is a
 * series of Send or SendRun calls closed by EndFrame, which hands the collected bytes over in one
 * push. Both paths count packets in the same schedule, and ReportIfDue reads it to time and fill
 * the sender reports.
 */
#include "StreamServer/rtp/RtpTrackOutput.h"

#include "Platform/Net/Socket.h"

#include "StreamServer/rtcp/RtcpSenderRecord.h"
#include "StreamServer/rtcp/RtcpWallClock.h"
#include "StreamServer/rtp/RtpHeader.h"
#include "StreamServer/rtp/RtpInterleavedFrame.h"
#include "StreamServer/rtp/RtpInterleavedWriter.h"

void RtpTrackOutput::Begin(const RtpTrackTarget& newTarget, uint32_t newSsrc) {
    target = newTarget;
    // The client's address as the session's sockets (IPv6 ones serve IPv4 clients too) send to it.
    target.rtpAddress = target.rtpAddress.ForFamily(Socket::FamilyOf(target.rtpSocket));
    target.rtcpAddress = target.rtcpAddress.ForFamily(Socket::FamilyOf(target.rtcpSocket));
    ssrc = newSsrc;
    schedule.ReportAfterNextPacket();
    // Packets left from a frame that never reached EndFrame would otherwise go to the new client.
    frame.clear();
}

// IsInterleaved is false from here until a Begin with an interleaved target.
void RtpTrackOutput::End() { target.interleaved.reset(); }

void RtpTrackOutput::Send(const uint8_t* packet, uint32_t size, const char* failureText, const char* function) {
    if (size < RtpHeader::kSize) return;
    // RTCP octet counts cover the payload without the RTP header, hence the subtraction; the check
    // above keeps it from wrapping.
    schedule.NotePacket(size - RtpHeader::kSize);
    if (IsInterleaved()) {
        // A buffer is fetched only when the frame owns no memory, so one kept by Begin's clear is
        // used first.
        if (frame.empty() && frame.capacity() == 0) frame = target.interleaved->TakeBuffer();
        RtpInterleavedFrame::Append(target.rtpChannel, packet, size, frame);
        return;
    }
    sender.Send(target.rtpSocket, target.rtpAddress, packet, size, failureText, function);
}

void RtpTrackOutput::SendRun(const uint8_t* packets, uint32_t stride, const uint32_t* sizes, uint32_t count,
                             const char* failureText, const char* function) {
    if (IsInterleaved()) {
        for (uint32_t i = 0; i < count; ++i)
            Send(packets + static_cast<size_t>(i) * stride, sizes[i], failureText, function);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The segment sender takes the run as a whole, so its packets are counted here one by one.
        if (sizes[i] >= RtpHeader::kSize) schedule.NotePacket(sizes[i] - RtpHeader::kSize);
    }
    segments.Send(target.rtpSocket, target.rtpAddress, packets, stride, sizes, count, failureText, function);
}

bool RtpTrackOutput::EndFrame(bool video, bool keyFrame) {
    if (!IsInterleaved() || frame.empty()) return false;
    std::vector<uint8_t> frames = std::move(frame);
    // A moved-from vector has no guaranteed content; this makes sure the next frame starts empty.
    frame = {};
    if (!video) {
        target.interleaved->PushAudio(std::move(frames));
        return false;
    }
    return target.interleaved->PushVideo(std::move(frames), keyFrame).keyFrameNeeded;
}

void RtpTrackOutput::ReportIfDue(const RtpClock& rtpAt) {
    if (!target.sendReports || target.cname.empty()) return;
    // Noted on every call, even when no report is due, so the record keeps up with the packets
    // sent.
    if (target.senderRecord) target.senderRecord->NoteCounts(schedule.GetPacketCount(), schedule.GetOctetCount());
    // Capture time runs in 100-ns units, 10000 to the millisecond.
    const int64_t nowMs = RtcpWallClock::CaptureNow() / 10000;
    if (!schedule.IsDue(nowMs)) return;
    // The schedule moves on before the report is built, whether or not one then goes out.
    schedule.MarkSent(nowMs);
    SendReport(rtpAt);
}

void RtpTrackOutput::SendReport(const RtpClock& rtpAt) {
    const RtcpWallClock::Instant now = RtcpWallClock::Now();
    RtcpSenderInfo info;
    info.ssrc = ssrc;
    info.ntpTime = now.ntpTime;
    // Taken from the same instant as ntpTime; receivers use the pair to line up the tracks, so two
    // separate clock readings would skew them.
    info.rtpTime = rtpAt(now.captureTime);
    info.packetCount = schedule.GetPacketCount();
    info.octetCount = schedule.GetOctetCount();
    const uint32_t size = RtcpPacketWriter::WriteSenderReport(info, target.cname, report.data(), report.size());
    if (size == 0) return;
    if (target.senderRecord) target.senderRecord->NoteReport(now.captureTime, info.rtpTime);
    if (IsInterleaved()) {
        std::vector<uint8_t> frames = target.interleaved->TakeBuffer();
        RtpInterleavedFrame::Append(target.rtcpChannel, report.data(), size, frames);
        target.interleaved->PushReport(std::move(frames));
        return;
    }
    // A UDP track without an RTCP socket or destination port sends no report.
    if (target.rtcpSocket == INVALID_SOCKET || target.rtcpAddress.Port() == 0) return;
    reportSender.Send(target.rtcpSocket, target.rtcpAddress, report.data(), size, "Failed to send RTCP sender report",
                      "RtpTrackOutput::ReportIfDue");
}
