// The session's RTP and RTCP sockets in each profile's layout, on ports the
// system picks: the exact profile's audio port is video's + 1 and reports
// leave from the RTP sockets; the standard profile's RTCP socket of each
// track is bound to its RTP port + 1.
#include "StreamServer/rtsp/RtspMediaSockets.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

// Asks the system which port a socket is really bound to, independent of what RtspMediaSockets
// reports. A failed call gives -1, which equals no port number, so an invalid socket fails the
// comparison instead of matching by chance.
int BoundPort(SOCKET socket) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return -1;
    return SocketAddress::From(bound).Port();
}

TEST(RtspMediaSocketsTest, TheExactProfileBindsAdjacentRtpPortsAndReportsFromThem) {
    RtspMediaSockets media;
    ASSERT_EQ(media.Open(RtspProfile::Exact), Success);
    EXPECT_EQ(media.RtpAudioPort(), media.RtpVideoPort() + 1);
    EXPECT_EQ(BoundPort(media.RtpVideo()), media.RtpVideoPort());
    EXPECT_EQ(BoundPort(media.RtpAudio()), media.RtpAudioPort());
    for (const RtcpSession::Track track : {RtcpSession::Audio, RtcpSession::Video}) {
        const RtspTrackRoutes::Sockets sockets = media.SocketsOf(track);
        // One socket serves both uses, so a report's source port is the track's RTP port.
        EXPECT_EQ(sockets.rtcp, sockets.rtp);
    }
    const std::array<SOCKET, 4> incoming = media.Incoming();
    // The order is fixed: audio before video, with the places of the RTCP sockets behind them.
    EXPECT_EQ(incoming[0], media.RtpAudio());
    EXPECT_EQ(incoming[1], media.RtpVideo());
    EXPECT_EQ(incoming[2], INVALID_SOCKET) << "the unbound RTCP sockets hear nothing";
    EXPECT_EQ(incoming[3], INVALID_SOCKET);
}

TEST(RtspMediaSocketsTest, TheStandardProfileBindsEachTracksRtcpToItsRtpPortPlusOne) {
    RtspMediaSockets media;
    ASSERT_EQ(media.Open(RtspProfile::Standard), Success);
    for (const RtcpSession::Track track : {RtcpSession::Audio, RtcpSession::Video}) {
        SCOPED_TRACE(static_cast<int>(track));
        const RtspTrackRoutes::Sockets sockets = media.SocketsOf(track);
        // The system picks the numbers, so only their relation can be checked: RTP on 50002, for
        // example, needs RTCP on 50003.
        const int rtpPort = track == RtcpSession::Audio ? media.RtpAudioPort() : media.RtpVideoPort();
        EXPECT_EQ(BoundPort(sockets.rtp), rtpPort);
        EXPECT_EQ(BoundPort(sockets.rtcp), rtpPort + 1);
    }
    for (const SOCKET socket : media.Incoming()) EXPECT_NE(socket, INVALID_SOCKET);
}

TEST(RtspMediaSocketsTest, CloseLeavesNoSocketOpen) {
    RtspMediaSockets media;
    ASSERT_EQ(media.Open(RtspProfile::Standard), Success);
    media.Close();
    // Incoming and SocketsOf must stay callable after Close and then give invalid sockets, not the
    // old numbers, which the system may hand out again.
    for (const SOCKET socket : media.Incoming()) EXPECT_EQ(socket, INVALID_SOCKET);
    for (const RtcpSession::Track track : {RtcpSession::Audio, RtcpSession::Video}) {
        EXPECT_EQ(media.SocketsOf(track).rtp, INVALID_SOCKET);
        EXPECT_EQ(media.SocketsOf(track).rtcp, INVALID_SOCKET);
    }
}

}  // namespace
