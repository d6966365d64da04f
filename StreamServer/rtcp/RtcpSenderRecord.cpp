#include "StreamServer/rtcp/RtcpSenderRecord.h"

namespace {

constexpr int64_t kCaptureUnitsPerSecond = 10'000'000;  // 100-ns units

}  // namespace

void RtcpSenderRecord::NoteCounts(uint32_t packetCount, uint32_t octetCount) {
    std::lock_guard lock(mutex);
    packets = packetCount;
    octets = octetCount;
}

void RtcpSenderRecord::NoteReport(int64_t captureTime, uint32_t rtpTime) {
    std::lock_guard lock(mutex);
    reported = true;
    reportCaptureTime = captureTime;
    reportRtpTime = rtpTime;
}

std::optional<RtcpSenderInfo> RtcpSenderRecord::At(uint64_t ntpTime, int64_t captureTime, uint32_t ssrc) const {
    std::lock_guard lock(mutex);
    if (!reported) return std::nullopt;
    RtcpSenderInfo info;
    info.ssrc = ssrc;
    info.ntpTime = ntpTime;
    // Whole seconds and the rest apart, so that hours of streaming cannot overflow.
    const int64_t elapsed = captureTime > reportCaptureTime ? captureTime - reportCaptureTime : 0;
    const int64_t ticks = elapsed / kCaptureUnitsPerSecond * clockRate +
                          elapsed % kCaptureUnitsPerSecond * clockRate / kCaptureUnitsPerSecond;
    info.rtpTime = reportRtpTime + static_cast<uint32_t>(ticks);
    info.packetCount = packets;
    info.octetCount = octets;
    return info;
}
