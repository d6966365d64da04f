#include "StreamServer/rtsp/RtspTrackRoutes.h"

void RtspTrackRoutes::Record(Track track, const Route& route) {
    std::lock_guard lock(mutex);
    routes[track] = route;
}

void RtspTrackRoutes::StartWriterIfInterleaved(SOCKET connection, std::shared_ptr<TlsStream> tls) {
    std::lock_guard lock(mutex);
    if (writer || !(routes[Track::Audio].interleaved || routes[Track::Video].interleaved)) return;
    writer = std::make_shared<RtpInterleavedWriter>(connection, RtpSendQueue::kMediaBound, std::move(tls));
    writer->Start();
}

std::shared_ptr<RtpInterleavedWriter> RtspTrackRoutes::Writer() const {
    std::lock_guard lock(mutex);
    return writer;
}

void RtspTrackRoutes::Clear(int flushMs) {
    std::shared_ptr<RtpInterleavedWriter> last;
    {
        std::lock_guard lock(mutex);
        routes = {};
        last = std::move(writer);
    }
    if (!last) return;
    last->Flush(flushMs);  // unlocked: the senders may still push meanwhile
    last->Stop();
}

SocketAddress RtspTrackRoutes::RtpAddress(Track track) const {
    std::lock_guard lock(mutex);
    return routes[track].rtpAddress;
}

bool RtspTrackRoutes::IsSetUp(Track track) const {
    std::lock_guard lock(mutex);
    return routes[track].setUp;
}

bool RtspTrackRoutes::IsRtcpChannel(uint8_t channel) const {
    std::lock_guard lock(mutex);
    for (const Route& route : routes) {
        if (route.interleaved && channel == route.rtcpChannel) return true;
    }
    return false;
}

RtpTrackTarget RtspTrackRoutes::Target(Track track, const Sockets& sockets) const {
    std::lock_guard lock(mutex);
    const Route& route = routes[track];
    RtpTrackTarget target;
    target.rtpSocket = sockets.rtp;
    target.rtpAddress = route.rtpAddress;
    target.rtcpSocket = sockets.rtcp;
    target.rtcpAddress = route.rtcpAddress;
    if (route.interleaved) {
        target.interleaved = writer;
        target.rtpChannel = route.rtpChannel;
        target.rtcpChannel = route.rtcpChannel;
    }
    return target;
}

std::array<RtcpSession::GoodbyeRoute, 2> RtspTrackRoutes::GoodbyeRoutes(const std::array<Sockets, 2>& sockets) const {
    std::lock_guard lock(mutex);
    std::array<RtcpSession::GoodbyeRoute, 2> goodbyes{};
    for (const Track track : {Track::Audio, Track::Video}) {
        const Route& route = routes[track];
        goodbyes[track] = {route.setUp, sockets[track].rtcp, route.rtcpAddress,
                           route.interleaved ? writer.get() : nullptr, route.rtcpChannel};
    }
    return goodbyes;
}
