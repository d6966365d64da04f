#include "StreamServer/rtcp/RtcpReportSchedule.h"

void RtcpReportSchedule::NotePacket(uint32_t payloadOctets) {
    ++packets;
    octets += payloadOctets;
    if (reportPending) packetSincePending = true;
}

bool RtcpReportSchedule::IsDue(int64_t nowMs) const {
    if (reportPending) return packetSincePending;
    return anySent && nowMs - lastSentMs >= kIntervalMs;
}

void RtcpReportSchedule::MarkSent(int64_t nowMs) {
    reportPending = false;
    packetSincePending = false;
    anySent = true;
    lastSentMs = nowMs;
}
