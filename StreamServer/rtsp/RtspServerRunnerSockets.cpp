// The RTSP server runner's sockets: the per-session RTP and RTCP sockets, the
// listening socket kept for the server's life, and the accept of a client.
// Runs on the RTSP thread, like the rest of the runner.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "Logging/LastFailure.h"
#include "Logging/HostNotice.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/rtsp/RtspServerRunner.h"

namespace {

constexpr const char* kInitialize = "RtspServerRunner::Initialize";
constexpr const char* kWaitForConnection = "RtspServerRunner::WaitForConnection";

const RtspServerRunner::RtpSocketTexts kVideoTexts{
    "Could not create RTP video socket: %u", "Could not bind RTP video socket; error: %u",
    "Could not get bound RTP video socket info; error: %u", "RTP video socket bound; IP: %s; Port: %d"};
const RtspServerRunner::RtpSocketTexts kAudioTexts{
    "Could not create RTP audio socket: %u", "Could not bind RTP audio socket; error: %u",
    "Could not get bound RTP audio socket info; error: %u", "RTP audio socket bound; IP: %s; Port: %d"};

unsigned LastError() { return static_cast<unsigned>(errno); }

// A client whose port is closed answers with ICMP port unreachable; without
// this an unconnected socket never hears of it. A failure only loses that.
void HearPortUnreachable(SOCKET socket, int family) {
    const int on = 1;
    // An IPv6 socket hears of its IPv4 clients' ICMP through IP_RECVERR.
    ::setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    if (family == AF_INET6) ::setsockopt(socket, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on);
}

// An IPv6 socket that takes IPv4 peers too; true for an IPv4 one.
bool ServeBothFamilies(SOCKET socket, int family) {
    const int off = 0;
    return family != AF_INET6 || ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
}

// Logs errno with the message and keeps it for the host, with what it
// concerned when that is known.
ErrorCode Fail(const char* format, const char* function, int line, const std::string& subject = {}) {
    const int error = errno;
    LastFailure::Record(LastFailure::Area::Network, error, subject);
    PlogHelper::LogError(stringf(format, static_cast<unsigned>(error)), function, __FILE__, line);
    return NetworkError;
}

bool SetIntOption(SOCKET fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Errors after which the listening socket is still usable: an interrupted
// call, or a client that went away before its connection was accepted.
bool IsTransientAcceptError(int error) {
    switch (error) {
        case EINTR:
        case EAGAIN:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH: return true;
        default: return false;
    }
}

}  // namespace

void RtspServerRunner::CloseSockets() {
    CloseSessionSockets();
    listenSocket.Close();
}

void RtspServerRunner::CloseSessionSockets() {
    rtpVideoSocket.Close();
    rtpAudioSocket.Close();
    clientSocket.Close();
    rtcpVideoSocket.Close();
    rtcpAudioSocket.Close();
}

ErrorCode RtspServerRunner::Initialize() {
    // The previous session's sockets go; the listening socket stays from the
    // first session to the last, so a viewer that connects between two
    // sessions waits in its queue and is served by the next one.
    CloseSessionSockets();
    // The socket library needs no start-up here. The RTP and RTCP sockets
    // are IPv6 sockets that reach IPv4 clients too (as ::ffff:a.b.c.d), so
    // the ports a SETUP answer names serve a client of either family; IPv4
    // alone on a machine without IPv6.
    const ErrorCode result =
        OpenRtpSockets(Socket::Create(AF_INET6, SOCK_DGRAM, IPPROTO_UDP).IsValid() ? AF_INET6 : AF_INET);
    if (result != Success) return result;
    return EnsureListenSocket();
}

ErrorCode RtspServerRunner::OpenRtpSockets(int family) {
    rtpFamily = family;
    if (settings.rtspProfile == RtspProfile::Standard) {
        const ErrorCode result = OpenRtpPair(rtpVideoSocket, rtcpVideoSocket, rtpVideoPort, kVideoTexts);
        if (result != Success) return result;
        return OpenRtpPair(rtpAudioSocket, rtcpAudioSocket, rtpAudioPort, kAudioTexts);
    }
    const ErrorCode result = OpenAdjacentRtpSockets();
    if (result != Success) return result;
    rtcpVideoSocket = Socket::Create(family, SOCK_DGRAM, IPPROTO_UDP);
    if (!rtcpVideoSocket.IsValid())
        return Fail("Could not create RTCP socket for video; error: %u", kInitialize, __LINE__);
    rtcpAudioSocket = Socket::Create(family, SOCK_DGRAM, IPPROTO_UDP);
    if (!rtcpAudioSocket.IsValid())
        return Fail("Failed to create RTCP socket for audio; error: %u", kInitialize, __LINE__);
    return Success;
}

ErrorCode RtspServerRunner::OpenRtpSocket(Socket& socket, uint16_t port, std::atomic<int32_t>& boundPort,
                                          const RtpSocketTexts& texts, bool* portInUse) {
    socket = Socket::Create(rtpFamily, SOCK_DGRAM, IPPROTO_UDP);
    if (!socket.IsValid()) return Fail(texts.create, kInitialize, __LINE__);
    if (!ServeBothFamilies(socket.Get(), rtpFamily)) return Fail(texts.create, kInitialize, __LINE__);
    HearPortUnreachable(socket.Get(), rtpFamily);
    const SocketAddress address = SocketAddress::Any(rtpFamily, port);
    if (::bind(socket.Get(), address.Get(), address.Length()) != 0) {
        if (portInUse && errno == EADDRINUSE) {
            *portInUse = true;
            socket.Close();
            return NetworkError;
        }
        return Fail(texts.bind, kInitialize, __LINE__);
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return Fail(texts.info, kInitialize, __LINE__);
    }
    const SocketAddress boundAddress = SocketAddress::From(bound);
    boundPort = boundAddress.Port();
    NUV_LOG_DEBUG(stringf(texts.bound, boundAddress.IpText().c_str(), static_cast<int>(boundPort)), kInitialize);
    return Success;
}

ErrorCode RtspServerRunner::OpenAdjacentRtpSockets() {
    // The system picks p for video; any other socket may hold p + 1 by then
    // (a viewer's own ports, for one), so a few picks are tried before the
    // session fails.
    for (int attempt = 0; attempt < kRtpPairAttempts; ++attempt) {
        const ErrorCode result = OpenRtpSocket(rtpVideoSocket, 0, rtpVideoPort, kVideoTexts);
        if (result != Success) return result;
        if (rtpVideoPort >= 65535) continue;
        bool portInUse = false;
        const ErrorCode audio = OpenRtpSocket(rtpAudioSocket, static_cast<uint16_t>(rtpVideoPort + 1), rtpAudioPort,
                                              kAudioTexts, &portInUse);
        if (!portInUse) return audio;
        NUV_LOG_DEBUG(stringf("RTP audio port %d is taken; picking again", static_cast<int>(rtpVideoPort + 1)),
                      kInitialize);
    }
    errno = EADDRINUSE;
    return Fail("Could not bind adjacent RTP video and audio ports; error: %u", kInitialize, __LINE__);
}

ErrorCode RtspServerRunner::OpenRtpPair(Socket& rtp, Socket& rtcp, std::atomic<int32_t>& boundPort,
                                        const RtpSocketTexts& texts) {
    // The system picks p; p + 1 may be taken by then, so a few picks are tried.
    for (int attempt = 0; attempt < kRtpPairAttempts; ++attempt) {
        const ErrorCode result = OpenRtpSocket(rtp, 0, boundPort, texts);
        if (result != Success) return result;
        if (boundPort >= 65535) continue;
        rtcp = Socket::Create(rtpFamily, SOCK_DGRAM, IPPROTO_UDP);
        if (!rtcp.IsValid() || !ServeBothFamilies(rtcp.Get(), rtpFamily)) {
            return Fail("Could not create RTCP socket; error: %u", kInitialize, __LINE__);
        }
        HearPortUnreachable(rtcp.Get(), rtpFamily);
        const SocketAddress address = SocketAddress::Any(rtpFamily, static_cast<uint16_t>(boundPort + 1));
        if (::bind(rtcp.Get(), address.Get(), address.Length()) == 0) return Success;
        if (errno != EADDRINUSE) return Fail("Could not bind RTCP socket; error: %u", kInitialize, __LINE__);
    }
    return Fail("Could not bind an RTP and RTCP port pair; error: %u", kInitialize, __LINE__);
}

ErrorCode RtspServerRunner::EnsureListenSocket() {
    if (listenSocket.IsValid()) return Success;
    const ErrorCode result = OpenListenSocket();
    if (result != Success) listenSocket.Close();  // made afresh by the next session
    return result;
}

ErrorCode RtspServerRunner::OpenListenSocket() {
    // Without a chosen address: one IPv6 socket that takes IPv4 clients too
    // (as ::ffff:a.b.c.d), or IPv4 alone on a machine without IPv6.
    const bool everyAddress = !settings.listenAddress.IsSet();
    SocketAddress address = everyAddress ? SocketAddress::Any(AF_INET6, kRtspPort) : settings.listenAddress;
    address.SetPort(kRtspPort);
    listenSocket = Socket::Create(address.Family(), SOCK_STREAM, 0);
    if (!listenSocket.IsValid() && everyAddress && errno == EAFNOSUPPORT) {
        NUV_LOG_DEBUG("No IPv6 on this machine: RTSP listens on IPv4 only", kInitialize);
        address = SocketAddress::Any(AF_INET, kRtspPort);
        listenSocket = Socket::Create(AF_INET, SOCK_STREAM, 0);
    }
    if (!listenSocket.IsValid())
        return Fail("Could not create RTSP listening socket; error: %u", kInitialize, __LINE__);
    if (!SetIntOption(listenSocket.Get(), SOL_SOCKET, SO_REUSEADDR, 1)) {
        return Fail("Could not set socket option - reuse address; error: %u", kInitialize, __LINE__);
    }
    if (address.Family() == AF_INET6 &&
        !SetIntOption(listenSocket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, everyAddress ? 0 : 1)) {
        return Fail("Could not set socket option - IPv6 only; error: %u", kInitialize, __LINE__);
    }
    if (::bind(listenSocket.Get(), address.Get(), address.Length()) != 0) {
        return Fail("Could not bind RTSP listening socket; error: %u", kInitialize, __LINE__, address.Text());
    }
    if (::listen(listenSocket.Get(), kListenBacklog) != 0) {
        return Fail("Could not make RTSP socket start listening; error: %u", kInitialize, __LINE__, address.Text());
    }
    // Accepts follow a poll that saw a connection; one that is reset before
    // the accept must not leave the RTSP thread blocked in it.
    const int flags = ::fcntl(listenSocket.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(listenSocket.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return Fail("Could not make RTSP listening socket non-blocking; error: %u", kInitialize, __LINE__);
    }
    return Success;
}

ErrorCode RtspServerRunner::WaitForConnection() {
    NUV_LOG_DEBUG("Waiting for RTSP client connection", kWaitForConnection);
    while (true) {
        // Stop ends the wait through stopWake; the time-out is only a backstop.
        std::vector<pollfd> fds{{listenSocket.Get(), POLLIN, 0}, {stopWake.Get(), POLLIN, 0}};
        lobby.AddPollEntries(&fds);
        const size_t handshakesAt = fds.size();
        int timeout = lobby.MillisecondsToNextDeadline(std::chrono::steady_clock::now(), kAcceptPollMs);
        if (tlsHandshaker) {
            tlsHandshaker->AddPollEntries(&fds);
            timeout = tlsHandshaker->MillisecondsToNextDeadline(std::chrono::steady_clock::now(), timeout);
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready > 0 && fds[1].revents != 0) stopWake.Clear();
        if (stopRequested) return NetworkError;
        if (ready < 0 && errno != EINTR)
            return Fail("RTSP socket accept failed; error: %u", kWaitForConnection, __LINE__);
        if (ready > 0 && fds[0].revents != 0) {
            const ErrorCode accepted = AcceptIntoLobby();
            if (accepted != Success) return accepted;
        }
        const auto now = std::chrono::steady_clock::now();
        exchangeLog.Summary(throttle, now);
        std::vector<RtspTlsHandshaker::Done> encrypted;
        if (tlsHandshaker) encrypted = tlsHandshaker->Serve(fds, handshakesAt, now);
        if (std::optional<RtspLobby::Winner> winner = lobby.Serve(fds, 2, now)) {
            TakeSession(std::move(*winner));
            return Success;
        }
        // After the lobby's turn, whose poll entries they do not have.
        for (RtspTlsHandshaker::Done& done : encrypted)
            AdmitToLobby(std::move(done.socket), done.peer, std::move(done.stream));
    }
}

ErrorCode RtspServerRunner::AcceptIntoLobby() {
    sockaddr_storage peerStorage{};
    socklen_t length = sizeof peerStorage;
    Socket accepted(::accept4(listenSocket.Get(), reinterpret_cast<sockaddr*>(&peerStorage), &length, SOCK_CLOEXEC));
    if (!accepted.IsValid()) {
        if (stopRequested || IsTransientAcceptError(errno)) return Success;
        return Fail("RTSP socket accept failed; error: %u", kWaitForConnection, __LINE__);
    }
    // A dual-stack socket's IPv4 peers read as the IPv4 addresses they are.
    const SocketAddress peer = SocketAddress::From(peerStorage);
    // An encrypted one is told nothing before its handshake (AdmitToLobby).
    if (!tlsHandshaker && !lobby.MakeRoomFor(peer.IpText())) {
        exchangeLog.ViewerRefused(peer.IpText(), peer.Port(), NowMsForLog());
        lobby.Refuse(std::move(accepted), peer.IpText());
        return Success;
    }
    ConfigureClientConnection(accepted.Get());
    // On an encrypted port it joins the lobby once its handshake is complete.
    if (tlsHandshaker) {
        tlsHandshaker->Begin(std::move(accepted), peer, std::chrono::steady_clock::now());
        return Success;
    }
    AdmitToLobby(std::move(accepted), peer, nullptr);
    return Success;
}

void RtspServerRunner::AdmitToLobby(Socket accepted, const SocketAddress& peer, std::shared_ptr<TlsStream> stream) {
    if (!lobby.MakeRoomFor(peer.IpText())) {
        // Only a plain connection can be answered 503; an encrypted one is closed.
        exchangeLog.ViewerRefused(peer.IpText(), peer.Port(), NowMsForLog());
        if (stream) {
            stream->Shutdown();
            HostNotice::Post(HostNotice::Kind::ViewerBusy, peer.IpText());
        } else {
            lobby.Refuse(std::move(accepted), peer.IpText());
        }
        return;
    }
    sockaddr_storage localStorage{};
    socklen_t length = sizeof localStorage;
    if (::getsockname(accepted.Get(), reinterpret_cast<sockaddr*>(&localStorage), &length) != 0) {
        NUV_LOG_DEBUG(stringf("Could not get connected RTSP socket info; error: %u", LastError()), kWaitForConnection);
        return;  // that connection is closed; the server goes on
    }
    const SocketAddress local = SocketAddress::From(localStorage);
    RtspConnection::Peer facts{peer.IpText(), std::to_string(peer.Port()), local.IpText(),
                               std::to_string(local.Port())};
    exchangeLog.Connection(
        stringf("RTSP client connected: client IP: %s; port: %s; server IP: %s; port: %s", facts.clientIp.c_str(),
                facts.clientPort.c_str(), facts.serverIp.c_str(), facts.serverPort.c_str()),
        NowMsForLog());
    auto connection = std::make_unique<RtspConnection>(std::move(accepted), std::move(stream), facts,
                                                       std::chrono::steady_clock::now());
    connection->processor.BeginSession(FactsFor(facts));
    lobby.Add(std::move(connection));
}

void RtspServerRunner::ConfigureClientConnection(SOCKET fd) {
    // A failing time-out only makes receives block; it is ignored.
    timeval timeout{kReceiveTimeoutMs / 1000, static_cast<suseconds_t>(kReceiveTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (!SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) ||
        !SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleS) ||
        !SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalS) ||
        !SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes)) {
        NUV_LOG_DEBUG(stringf("Could not enable TCP keep-alive; error: %u", LastError()), kWaitForConnection);
    }
}
