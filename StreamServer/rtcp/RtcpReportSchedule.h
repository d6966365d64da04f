// When a track sends its next RTCP sender report, and the packet and octet
// counts the report carries: one right after the first RTP packet following
// a PLAY, then every kIntervalMs while packets flow. Pure; lives on the
// track's sender thread.
#pragma once

#include <cstdint>

class RtcpReportSchedule {
public:
    static constexpr int64_t kIntervalMs = 2000;

    // A PLAY (first or resumed): the next packet is followed by a report.
    void ReportAfterNextPacket() { reportPending = true; }
    // One RTP packet sent, its payload octets (RTP header not counted).
    void NotePacket(uint32_t payloadOctets);
    bool IsDue(int64_t nowMs) const;
    void MarkSent(int64_t nowMs);

    // Since the track's first packet; wrap at 32 bits as RTCP counts do.
    uint32_t GetPacketCount() const { return packets; }
    uint32_t GetOctetCount() const { return octets; }

private:
    bool reportPending = true;
    bool packetSincePending = false;
    bool anySent = false;
    int64_t lastSentMs = 0;
    uint32_t packets = 0;
    uint32_t octets = 0;
};
