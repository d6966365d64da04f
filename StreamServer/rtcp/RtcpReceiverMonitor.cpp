#include "StreamServer/rtcp/RtcpReceiverMonitor.h"

#include "Logging/stringf.h"

void RtcpReceiverMonitor::Reset(int64_t nowMs) {
    last = {};
    anyRtcp = false;
    lastHeardMs = nowMs;
    lastLogMs = nowMs;
}

void RtcpReceiverMonitor::NoteRtcp(int64_t nowMs) {
    anyRtcp = true;
    lastHeardMs = nowMs;
}

void RtcpReceiverMonitor::NoteReport(Track track, const RtcpReportBlock& block, std::optional<uint64_t> roundTripUs) {
    last[track] = Last{true, block, roundTripUs};
}

std::vector<std::string> RtcpReceiverMonitor::TakeLogLines(int64_t nowMs, const std::array<uint32_t, 2>& clockRates) {
    std::vector<std::string> lines;
    if (nowMs - lastLogMs < kLogIntervalMs) return lines;
    lastLogMs = nowMs;
    for (int track : {Video, Audio}) {
        Last& report = last[track];
        if (!report.fresh) continue;
        report.fresh = false;
        const double jitterMs = clockRates[track] == 0 ? 0.0
                                                       : static_cast<double>(report.block.jitter) * 1000.0 /
                                                             static_cast<double>(clockRates[track]);
        const std::string roundTrip = report.roundTripUs
                                          ? stringf("%.1f ms", static_cast<double>(*report.roundTripUs) / 1000.0)
                                          : std::string("unknown");
        lines.push_back(stringf("[CLIENT] %s  Lost: %.1f %%  Cum. lost: %d  Jitter: %.1f ms  RTT: %s",
                                track == Video ? "Video" : "Audio", report.block.fractionLost * 100.0 / 256,
                                report.block.cumulativeLost, jitterMs, roundTrip.c_str()));
    }
    return lines;
}
