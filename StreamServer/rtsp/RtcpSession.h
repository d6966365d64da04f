// The RTCP side of one RTSP session on the server's thread: the CNAME both
// tracks share, the receiver reports read from the client (UDP datagrams from
// the client's RTCP ports only, or the interleaved RTCP channels) with their
// statistics line, the port-unreachable errors the tracks' sockets queue for
// datagrams to the client's RTP ports,
// and the BYE at the end. Decides when a client is gone: silent after having
// reported, or refusing the media for good. Lives on the RTSP server thread;
// the watch it shares with the senders guards itself.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamServer/rtcp/RtcpPacketReader.h"
#include "StreamServer/rtcp/RtcpReceiverMonitor.h"
#include "StreamServer/rtcp/RtcpSenderRecord.h"
#include "StreamServer/rtp/RtpRefusalWatch.h"

class RtpInterleavedWriter;

class RtcpSession {
public:
    using Track = RtcpReceiverMonitor::Track;
    static constexpr Track Audio = RtcpReceiverMonitor::Audio;
    static constexpr Track Video = RtcpReceiverMonitor::Video;

    struct TrackFacts {
        uint32_t ssrc = 0;
        uint32_t clockRate = 0;
    };

    // A new connection from clientAddress (its port is not looked at).
    void Begin(const SocketAddress& clientAddress, const std::array<TrackFacts, 2>& tracks, int64_t nowMs);
    // A track's RTP destination, from its SETUP: the refusals that count.
    void SetRtpAddress(Track track, const SocketAddress& address) { rtpAddresses[track] = address; }
    // Where a track's RTCP over UDP must come from (its SETUP's second
    // client_port); datagrams from any other port are ignored.
    void SetRtcpSource(Track track, const SocketAddress& address) { rtcpSources[track] = address; }
    const std::string& GetCname() const { return cname; }
    // What the track's sender records for the SR of its BYE; new each session.
    std::shared_ptr<RtcpSenderRecord> GetSenderRecord(Track track) const { return senders[track]; }
    std::shared_ptr<RtpRefusalWatch> GetRefusals() const { return refusals; }

    // Reads what waits on one of the session's UDP sockets: client RTCP,
    // and errors earlier sends caused.
    void ReadSocket(SOCKET socket, int64_t nowMs);
    // An interleaved frame on a track's RTCP channel.
    void ReadInterleaved(std::string_view payload, int64_t nowMs);
    void NoteRequest(int64_t nowMs) { monitor.NoteRequest(nowMs); }
    // The statistics lines, every RtcpReceiverMonitor::kLogIntervalMs.
    void LogStatistics(int64_t nowMs);
    // Why the session must end now (one log line's text), or nothing.
    std::optional<std::string> EndReason(int64_t nowMs) const;
    // Shorter limits than the product's 20 s of silence and 5 s of refused
    // media, for tests; kept across sessions.
    void SetSilenceLimitMs(int64_t milliseconds) { monitor.SetSilenceLimitMs(milliseconds); }
    void SetRefusalLimitMs(int64_t milliseconds) { refusalLimitMs = milliseconds; }

    // The BYE of each track that streamed, over UDP from rtcpSockets to the
    // client's RTCP addresses, or on the interleaved RTCP channels; led by
    // an SR when the track's sender recorded one.
    struct GoodbyeRoute {
        bool streamed = false;
        SOCKET socket = INVALID_SOCKET;
        SocketAddress address;
        RtpInterleavedWriter* interleaved = nullptr;
        uint8_t channel = 0;
    };
    void SendGoodbyes(const std::array<GoodbyeRoute, 2>& routes);

private:
    void Read(const uint8_t* data, size_t size, int64_t nowMs);
    void DrainErrors(SOCKET socket, int64_t nowMs);
    bool IsRtcpSource(const SocketAddress& from) const;

    std::string cname;
    SocketAddress client;
    std::array<TrackFacts, 2> facts{};
    std::array<SocketAddress, 2> rtpAddresses{};
    std::array<SocketAddress, 2> rtcpSources{};
    std::array<std::shared_ptr<RtcpSenderRecord>, 2> senders;
    int64_t refusalLimitMs = RtpRefusalWatch::kPersistentMs;
    std::shared_ptr<RtpRefusalWatch> refusals = std::make_shared<RtpRefusalWatch>();
    RtcpPacketReader reader;
    RtcpReceiverMonitor monitor;
};
