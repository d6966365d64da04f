/*
 * Opens the UDP sockets that carry one session's media and RTCP, and tells callers which of them
 * to send from and which to watch. Open clears the last session, probes for IPv6 to fix the
 * address family, then follows the layout of the profile it was given. In both layouts the system
 * picks a first port p and the code claims p + 1 itself, starting over with a new p when that
 * neighbour is taken. SocketsOf and Incoming go by the stored profile, so it has to match the
 * layout that Open built.
 */
#include "StreamServer/rtsp/RtspMediaSockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/rtsp/RtspSocketFailure.h"

namespace {

constexpr const char* kInitialize = "RtspServerRunner::Initialize";

// OpenRtpSocket formats the last text with the IP string first and the port as an int second, so
// its %s and %d must keep that order.
const RtspMediaSockets::Texts kVideoTexts{
    "Could not create RTP video socket: %u", "Could not bind RTP video socket; error: %u",
    "Could not get bound RTP video socket info; error: %u", "RTP video socket bound; IP: %s; Port: %d"};
const RtspMediaSockets::Texts kAudioTexts{
    "Could not create RTP audio socket: %u", "Could not bind RTP audio socket; error: %u",
    "Could not get bound RTP audio socket info; error: %u", "RTP audio socket bound; IP: %s; Port: %d"};

// The caller passes its own __LINE__, so the report points at the step that failed and not at this
// helper.
ErrorCode Fail(const char* format, int line) { return RtspSocketFailure(format, kInitialize, __FILE__, line); }

// A client whose port is closed answers with ICMP port unreachable; without
// this an unconnected socket never hears of it. A failure only loses that.
void HearPortUnreachable(SOCKET socket, int family) {
    const int on = 1;
    // An IPv6 socket hears of its IPv4 clients' ICMP through IP_RECVERR.
    ::setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    // The second option belongs to the IPv6 level, so it is set on IPv6 sockets only.
    if (family == AF_INET6) ::setsockopt(socket, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
}

// An IPv6 socket that takes IPv4 peers too; true for an IPv4 one.
bool ServeBothFamilies(SOCKET socket, int family) {
    const int off = 0;
    // For AF_INET the test ends at the first operand and no option is touched. The option has to
    // be set before bind, which is why both callers do this right after creating the socket.
    return family != AF_INET6 || ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
}

}  // namespace

// The ports, the profile and the family keep their last values; RtpVideoPort, for one, still gives
// the old port until a new bind succeeds.
void RtspMediaSockets::Close() {
    rtpVideo.Close();
    rtpAudio.Close();
    rtcpVideo.Close();
    rtcpAudio.Close();
}

ErrorCode RtspMediaSockets::Open(RtspProfile sessionProfile) {
    Close();
    profile = sessionProfile;
    // The socket made here is only a probe, a temporary gone at the end of the statement. Whether
    // it could be created decides the family of the sockets and bind addresses that follow.
    family = Socket::Create(AF_INET6, SOCK_DGRAM, IPPROTO_UDP).IsValid() ? AF_INET6 : AF_INET;
    if (profile == RtspProfile::Standard) {
        const ErrorCode result = OpenRtpPair(rtpVideo, rtcpVideo, rtpVideoPort, kVideoTexts);
        if (result != Success) return result;
        return OpenRtpPair(rtpAudio, rtcpAudio, rtpAudioPort, kAudioTexts);
    }
    const ErrorCode result = OpenAdjacentRtpSockets();
    if (result != Success) return result;
    // Neither SocketsOf nor Incoming hands these two out in this profile, so they get no address,
    // no IPv4 setting and no ICMP option.
    rtcpVideo = Socket::Create(family, SOCK_DGRAM, IPPROTO_UDP);
    if (!rtcpVideo.IsValid()) return Fail("Could not create RTCP socket for video; error: %u", __LINE__);
    rtcpAudio = Socket::Create(family, SOCK_DGRAM, IPPROTO_UDP);
    if (!rtcpAudio.IsValid()) return Fail("Failed to create RTCP socket for audio; error: %u", __LINE__);
    return Success;
}

RtspTrackRoutes::Sockets RtspMediaSockets::SocketsOf(Track track) const {
    // Any track other than Audio is given the video sockets.
    const bool audio = track == RtcpSession::Audio;
    const SOCKET rtp = (audio ? rtpAudio : rtpVideo).Get();
    // The exact profile's SETUP answer names the RTP port twice: reports leave from it.
    if (profile != RtspProfile::Standard) return {rtp, rtp};
    return {rtp, (audio ? rtcpAudio : rtcpVideo).Get()};
}

std::array<SOCKET, 4> RtspMediaSockets::Incoming() const {
    // Read once, so that both RTCP entries follow the same profile even though the field is atomic
    // and may be set elsewhere.
    const bool standard = profile == RtspProfile::Standard;
    return {rtpAudio.Get(), rtpVideo.Get(), standard ? rtcpAudio.Get() : INVALID_SOCKET,
            standard ? rtcpVideo.Get() : INVALID_SOCKET};
}

// Creates, configures and binds one socket, then asks the system which port it got. boundPort is
// written only after the last step that can fail, so after an error it still holds the earlier
// number.
ErrorCode RtspMediaSockets::OpenRtpSocket(Socket& socket, uint16_t port, std::atomic<int32_t>& boundPort,
                                          const Texts& texts, bool* portInUse) {
    socket = Socket::Create(family, SOCK_DGRAM, IPPROTO_UDP);
    if (!socket.IsValid()) return Fail(texts.create, __LINE__);
    if (!ServeBothFamilies(socket.Get(), family)) return Fail(texts.create, __LINE__);
    HearPortUnreachable(socket.Get(), family);
    const SocketAddress address = SocketAddress::Any(family, port);
    if (::bind(socket.Get(), address.Get(), address.Length()) != 0) {
        // errno is read straight after bind, before another call can change it. Without portInUse
        // a taken port is an ordinary bind failure and gets reported below.
        if (portInUse && errno == EADDRINUSE) {
            *portInUse = true;
            socket.Close();
            return NetworkError;
        }
        return Fail(texts.bind, __LINE__);
    }
    // Port 0 leaves the choice to the system, so the real number is known only by asking.
    // sockaddr_storage has room for an address of either family.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return Fail(texts.info, __LINE__);
    }
    const SocketAddress boundAddress = SocketAddress::From(bound);
    boundPort = boundAddress.Port();
    NUV_LOG_DEBUG(stringf(texts.bound, boundAddress.IpText().c_str(), static_cast<int>(boundPort)), kInitialize);
    return Success;
}

ErrorCode RtspMediaSockets::OpenAdjacentRtpSockets() {
    // The system picks p for video; any other socket may hold p + 1 by then
    // (a viewer's own ports, for one), so a few picks are tried before the
    // session fails.
    for (int attempt = 0; attempt < kRtpPairAttempts; ++attempt) {
        const ErrorCode result = OpenRtpSocket(rtpVideo, 0, rtpVideoPort, kVideoTexts);
        if (result != Success) return result;
        // With p at 65535, p + 1 would be cut to 0 as a 16-bit port, and bind would then take a
        // random port instead of the neighbour.
        if (rtpVideoPort >= 65535) continue;
        bool portInUse = false;
        const ErrorCode audio =
            OpenRtpSocket(rtpAudio, static_cast<uint16_t>(rtpVideoPort + 1), rtpAudioPort, kAudioTexts, &portInUse);
        // Success and real errors both leave here; only a taken port leads to another pick, which
        // also replaces the video socket.
        if (!portInUse) return audio;
        NUV_LOG_DEBUG(stringf("RTP audio port %d is taken; picking again", static_cast<int>(rtpVideoPort + 1)),
                      kInitialize);
    }
    // Closing the socket and logging may have changed errno since the failed bind, so it is set
    // again for the report.
    errno = EADDRINUSE;
    return Fail("Could not bind adjacent RTP video and audio ports; error: %u", __LINE__);
}

// Only the RTP port is stored. The RTCP port is that number plus one by construction, and the
// SETUP answer relies on it.
ErrorCode RtspMediaSockets::OpenRtpPair(Socket& rtp, Socket& rtcp, std::atomic<int32_t>& boundPort,
                                        const Texts& texts) {
    // The system picks p; p + 1 may be taken by then, so a few picks are tried.
    for (int attempt = 0; attempt < kRtpPairAttempts; ++attempt) {
        const ErrorCode result = OpenRtpSocket(rtp, 0, boundPort, texts);
        if (result != Success) return result;
        if (boundPort >= 65535) continue;
        rtcp = Socket::Create(family, SOCK_DGRAM, IPPROTO_UDP);
        if (!rtcp.IsValid() || !ServeBothFamilies(rtcp.Get(), family)) {
            return Fail("Could not create RTCP socket; error: %u", __LINE__);
        }
        HearPortUnreachable(rtcp.Get(), family);
        // With RTP on 50000 this asks for 50001.
        const SocketAddress address = SocketAddress::Any(family, static_cast<uint16_t>(boundPort + 1));
        if (::bind(rtcp.Get(), address.Get(), address.Length()) == 0) return Success;
        // A taken port falls through to the next round, where both sockets and boundPort are
        // replaced.
        if (errno != EADDRINUSE) return Fail("Could not bind RTCP socket; error: %u", __LINE__);
    }
    return Fail("Could not bind an RTP and RTCP port pair; error: %u", __LINE__);
}
