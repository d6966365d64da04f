// What the client's receiver reports say, per track: keeps only the last
// report block and its round-trip time, writes the statistics line every
// kLogIntervalMs, and tells when a client that did send reports has gone
// silent (no RTCP and no request for kSilenceLimitMs, or the limit a test
// set), which ends the session
// as a vanished connection does. A client that never reports is never
// silent. Pure; lives on the RTSP server thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "StreamServer/rtcp/RtcpPacketReader.h"

class RtcpReceiverMonitor {
public:
    static constexpr int64_t kSilenceLimitMs = 20000;
    static constexpr int64_t kLogIntervalMs = 5000;
    enum Track { Audio = 0, Video = 1 };

    // A shorter limit than the product's, for tests; kept across sessions.
    void SetSilenceLimitMs(int64_t milliseconds) { silenceLimitMs = milliseconds; }
    int64_t GetSilenceLimitMs() const { return silenceLimitMs; }
    // A new session begins at nowMs.
    void Reset(int64_t nowMs);
    // Any valid RTCP from the client, with its block about `track`'s SSRC if
    // it had one, and the block's round-trip time.
    void NoteRtcp(int64_t nowMs);
    void NoteReport(Track track, const RtcpReportBlock& block, std::optional<uint64_t> roundTripUs);
    void NoteRequest(int64_t nowMs) { lastHeardMs = nowMs; }
    bool IsSilent(int64_t nowMs) const { return anyRtcp && nowMs - lastHeardMs > silenceLimitMs; }

    // The statistics lines once per kLogIntervalMs, one per track that
    // reported since the last ones; empty otherwise. clockRates convert the
    // jitter to milliseconds.
    std::vector<std::string> TakeLogLines(int64_t nowMs, const std::array<uint32_t, 2>& clockRates);

private:
    struct Last {
        bool fresh = false;
        RtcpReportBlock block;
        std::optional<uint64_t> roundTripUs;
    };
    std::array<Last, 2> last{};
    int64_t silenceLimitMs = kSilenceLimitMs;
    bool anyRtcp = false;
    int64_t lastHeardMs = 0;
    int64_t lastLogMs = 0;
};
