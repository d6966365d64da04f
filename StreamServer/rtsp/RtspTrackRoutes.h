// Where each track of the session goes, as its SETUP recorded it: the
// client's RTP and RTCP addresses, or the connection's interleaved channels
// and the writer that carries them. Written on the RTSP server thread, read
// by the controller's thread once the client played: guarded by `mutex`.
#pragma once

#include <netinet/in.h>

#include <array>
#include <memory>
#include <mutex>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamServer/rtsp/RtcpSession.h"
#include "StreamServer/rtp/RtpInterleavedWriter.h"
#include "StreamServer/rtp/RtpTrackTarget.h"

class RtspTrackRoutes {
public:
    using Track = RtcpSession::Track;

    struct Route {
        bool setUp = false;  // a SETUP recorded the track
        SocketAddress rtpAddress;
        SocketAddress rtcpAddress;
        bool interleaved = false;
        uint8_t rtpChannel = 0;
        uint8_t rtcpChannel = 0;
    };
    // The track's sockets: RTP, and where its reports leave from.
    struct Sockets {
        SOCKET rtp = INVALID_SOCKET;
        SOCKET rtcp = INVALID_SOCKET;
    };

    void Record(Track track, const Route& route);
    // A track went over the connection: from now on the writer sends on it.
    // tls: the connection's encrypted stream; null for plain RTSP.
    void StartWriterIfInterleaved(SOCKET connection, std::shared_ptr<TlsStream> tls = nullptr);
    // The writer, when media shares the connection; null otherwise.
    std::shared_ptr<RtpInterleavedWriter> Writer() const;
    // Lets the writer send what it holds for up to flushMs, stops it and
    // forgets every route.
    void Clear(int flushMs);

    SocketAddress RtpAddress(Track track) const;
    bool IsSetUp(Track track) const;
    bool IsRtcpChannel(uint8_t channel) const;
    // Everything but the CNAME, report switch and send options.
    RtpTrackTarget Target(Track track, const Sockets& sockets) const;
    std::array<RtcpSession::GoodbyeRoute, 2> GoodbyeRoutes(const std::array<Sockets, 2>& sockets) const;

private:
    mutable std::mutex mutex;
    std::array<Route, 2> routes{};
    std::shared_ptr<RtpInterleavedWriter> writer;
};
