// The session's RTP and RTCP sockets, opened afresh for each session in its
// profile's layout. Exact: video's RTP socket on p and audio's on p + 1, and
// two RTCP sockets that are never bound (reports leave from the RTP sockets,
// whose port the SETUP answer names twice). Standard: each track's RTP socket
// on p and its RTCP socket on p + 1. They are IPv6 sockets that reach IPv4
// clients too (as ::ffff:a.b.c.d), so the ports a SETUP answer names serve a
// client of either family; IPv4 alone on a machine without IPv6. Opened and
// closed on the RTSP server thread; other threads read the sockets and ports
// only after the play event of their session.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "Platform/Net/Socket.h"
#include "StreamCommon/ErrorCode.h"
#include "StreamServer/rtsp/RtcpSession.h"
#include "StreamServer/rtsp/RtspTrackRoutes.h"
#include "StreamServer/rtsp/ServerSettings.h"

class RtspMediaSockets {
public:
    using Track = RtcpSession::Track;
    static constexpr int kRtpPairAttempts = 16;

    // The log texts of one RTP socket's steps.
    struct Texts {
        const char* create;
        const char* bind;
        const char* info;
        const char* bound;
    };

    // Closes the previous session's sockets and opens this one's; on a
    // failure those opened before it stay open until the next Close.
    ErrorCode Open(RtspProfile profile);
    void Close();

    SOCKET RtpVideo() const { return rtpVideo.Get(); }
    SOCKET RtpAudio() const { return rtpAudio.Get(); }
    int32_t RtpVideoPort() const { return rtpVideoPort; }
    int32_t RtpAudioPort() const { return rtpAudioPort; }
    // A track's RTP socket and the one its reports leave from.
    RtspTrackRoutes::Sockets SocketsOf(Track track) const;
    // Where client RTCP and the sends' ICMP errors arrive: the RTCP sockets
    // (standard profile) or the RTP sockets themselves (exact); invalid
    // entries are not watched.
    std::array<SOCKET, 4> Incoming() const;

private:
    // portInUse: a port already taken fails quietly and sets it, so the
    // caller can pick again.
    ErrorCode OpenRtpSocket(Socket& socket, uint16_t port, std::atomic<int32_t>& boundPort, const Texts& texts,
                            bool* portInUse = nullptr);
    // Exact profile: video's RTP socket on p, audio's on p + 1.
    ErrorCode OpenAdjacentRtpSockets();
    // Standard profile: an RTP socket on p and its RTCP socket on p + 1.
    ErrorCode OpenRtpPair(Socket& rtp, Socket& rtcp, std::atomic<int32_t>& boundPort, const Texts& texts);

    // Read by other threads with the sockets (SocketsOf).
    std::atomic<RtspProfile> profile{RtspProfile::Exact};
    int family = AF_INET;
    std::atomic<int32_t> rtpVideoPort{0};
    std::atomic<int32_t> rtpAudioPort{0};
    Socket rtpVideo;
    Socket rtpAudio;
    Socket rtcpVideo;
    Socket rtcpAudio;
};
