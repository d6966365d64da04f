/*
 * Opens the RTSP listening socket and runs the poll loop that finds the client for the next
 * session. An accepted connection goes to the lobby at once or, when Encrypt has been called,
 * through the TLS handshaker first; the lobby serves its requests until one connection wins the
 * session. EnsureListening must succeed before WaitForSession, and RefuseTheOthers then empties
 * the lobby of those that did not win. The listening socket stays open from one session to the
 * next.
 */
#include "StreamServer/rtsp/RtspListener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "Logging/HostNotice.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/rtcp/RtcpWallClock.h"
#include "StreamServer/rtsp/RtspBusyRefuser.h"
#include "StreamServer/rtsp/RtspSocketFailure.h"

namespace {

constexpr const char* kInitialize = "RtspServerRunner::Initialize";
constexpr const char* kWaitForConnection = "RtspServerRunner::WaitForConnection";

int64_t NowMs() { return RtcpWallClock::CaptureNow() / 10000; }

bool SetIntOption(SOCKET fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Errors after which the listening socket is still usable: an interrupted
// call, or a client that went away before its connection was accepted.
bool IsTransientAcceptError(int error) {
    // Linux also reports network errors already pending on the new connection as errors of accept,
    // so these concern one client and not the listener. An error not listed, such as EBADF, ends
    // the wait.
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

// The handshaker's existence is what marks the port as encrypted for the other methods. A
// handshakeMs of 0 or less keeps the handshaker's own time-out.
void RtspListener::Encrypt(std::shared_ptr<const TlsContext> context, int handshakeMs) {
    tlsHandshaker = std::make_unique<RtspTlsHandshaker>(std::move(context));
    if (handshakeMs > 0) tlsHandshaker->SetTimeoutMs(handshakeMs);
}

ErrorCode RtspListener::EnsureListening(const SocketAddress& address) {
    // A socket already open is kept as it is, and address is then not looked at.
    if (listenSocket.IsValid()) return Success;
    const ErrorCode result = OpenListenSocket(address);
    // A socket that was created but not bound would pass the IsValid test above next time and be
    // taken for a listening one.
    if (result != Success) listenSocket.Close();  // made afresh by the next session
    return result;
}

ErrorCode RtspListener::OpenListenSocket(const SocketAddress& chosen) {
    // Without a chosen address: one IPv6 socket that takes IPv4 clients too
    // (as ::ffff:a.b.c.d), or IPv4 alone on a machine without IPv6.
    const bool everyAddress = !chosen.IsSet();
    SocketAddress address = everyAddress ? SocketAddress::Any(AF_INET6, kRtspPort) : chosen;
    // A chosen address decides the interface only; a port it carries is overwritten.
    address.SetPort(kRtspPort);
    listenSocket = Socket::Create(address.Family(), SOCK_STREAM, 0);
    // IPv4 is tried only when no address was chosen: a chosen IPv6 address that cannot be had is
    // an error, not a reason to listen elsewhere.
    if (!listenSocket.IsValid() && everyAddress && errno == EAFNOSUPPORT) {
        NUV_LOG_DEBUG("No IPv6 on this machine: RTSP listens on IPv4 only", kInitialize);
        address = SocketAddress::Any(AF_INET, kRtspPort);
        listenSocket = Socket::Create(AF_INET, SOCK_STREAM, 0);
    }
    if (!listenSocket.IsValid()) {
        return RtspSocketFailure("Could not create RTSP listening socket; error: %u", kInitialize, __FILE__, __LINE__);
    }
    // Must come before bind: it lets a restarted server take the port while old connections on it
    // are still in TIME_WAIT.
    if (!SetIntOption(listenSocket.Get(), SOL_SOCKET, SO_REUSEADDR, 1)) {
        return RtspSocketFailure("Could not set socket option - reuse address; error: %u", kInitialize, __FILE__,
                                 __LINE__);
    }
    // Set both ways, and before bind, because the system's default for this option is
    // configurable: 0 lets the socket for every address take IPv4 clients, 1 keeps a chosen IPv6
    // address to IPv6.
    if (address.Family() == AF_INET6 &&
        !SetIntOption(listenSocket.Get(), IPPROTO_IPV6, IPV6_V6ONLY, everyAddress ? 0 : 1)) {
        return RtspSocketFailure("Could not set socket option - IPv6 only; error: %u", kInitialize, __FILE__, __LINE__);
    }
    if (::bind(listenSocket.Get(), address.Get(), address.Length()) != 0) {
        return RtspSocketFailure("Could not bind RTSP listening socket; error: %u", kInitialize, __FILE__, __LINE__,
                                 address.Text());
    }
    if (::listen(listenSocket.Get(), kListenBacklog) != 0) {
        return RtspSocketFailure("Could not make RTSP socket start listening; error: %u", kInitialize, __FILE__,
                                 __LINE__, address.Text());
    }
    // Accepts follow a poll that saw a connection; one that is reset before
    // the accept must not leave the RTSP thread blocked in it.
    const int flags = ::fcntl(listenSocket.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(listenSocket.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return RtspSocketFailure("Could not make RTSP listening socket non-blocking; error: %u", kInitialize, __FILE__,
                                 __LINE__);
    }
    return Success;
}

// Returns Success with *winner filled in, or an error with *winner untouched. A stop comes back as
// NetworkError, without a log line here.
ErrorCode RtspListener::WaitForSession(WakeFd& stopWake, const std::function<bool()>& stopped, const FactsFor& factsFor,
                                       RtspLobby::Winner* winner) {
    while (true) {
        // A stop ends the wait through stopWake; the time-out is only a backstop.
        std::vector<pollfd> fds{{listenSocket.Get(), POLLIN, 0}, {stopWake.Get(), POLLIN, 0}};
        // The order of the entries is fixed: 0 is the listening socket, 1 the wake, the lobby's
        // start at 2 and the handshakes at handshakesAt. If the lobby adds three, handshakesAt is
        // 5. Both Serve calls find their entries by these positions.
        lobby.AddPollEntries(&fds);
        const size_t handshakesAt = fds.size();
        int timeout = lobby.MillisecondsToNextDeadline(std::chrono::steady_clock::now(), kAcceptPollMs);
        if (tlsHandshaker) {
            tlsHandshaker->AddPollEntries(&fds);
            timeout = tlsHandshaker->MillisecondsToNextDeadline(std::chrono::steady_clock::now(), timeout);
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // Left uncleared, the wake would make each later poll return at once. It is cleared before
        // stopped() is asked, so a stop signalled in between shows up in one or the other.
        if (ready > 0 && fds[1].revents != 0) stopWake.Clear();
        if (stopped()) return NetworkError;
        // An interrupted poll is no failure: the pass goes on, so the summary and the deadlines
        // still get their turn.
        if (ready < 0 && errno != EINTR) {
            return RtspSocketFailure("RTSP socket accept failed; error: %u", kWaitForConnection, __FILE__, __LINE__);
        }
        if (ready > 0 && fds[0].revents != 0) {
            const ErrorCode accepted = AcceptIntoLobby(stopped, factsFor);
            if (accepted != Success) return accepted;
        }
        // Taken afresh, since the poll may have slept for the whole time-out and deadlines are
        // judged by this value.
        const auto now = std::chrono::steady_clock::now();
        log.Summary(throttle, now);
        std::vector<RtspTlsHandshaker::Done> encrypted;
        if (tlsHandshaker) encrypted = tlsHandshaker->Serve(fds, handshakesAt, now);
        if (std::optional<RtspLobby::Winner> won = lobby.Serve(fds, 2, now)) {
            *winner = std::move(*won);
            return Success;
        }
        // After the lobby's turn, whose poll entries they do not have.
        for (RtspTlsHandshaker::Done& done : encrypted)
            AdmitToLobby(std::move(done.socket), done.peer, std::move(done.stream), factsFor);
    }
}

// Success means that the wait can go on, not that a client was admitted: a refused client and a
// passing accept error return it too.
ErrorCode RtspListener::AcceptIntoLobby(const std::function<bool()>& stopped, const FactsFor& factsFor) {
    sockaddr_storage peerStorage{};
    socklen_t length = sizeof peerStorage;
    // One connection is taken per pass; others stay queued and the next poll reports them again.
    // The accepted socket does not inherit O_NONBLOCK from the listening one on Linux, and
    // SOCK_CLOEXEC keeps it out of child processes.
    Socket accepted(::accept4(listenSocket.Get(), reinterpret_cast<sockaddr*>(&peerStorage), &length, SOCK_CLOEXEC));
    if (!accepted.IsValid()) {
        // After a stop the error does not matter, since the loop asks stopped() again on its next
        // pass.
        if (stopped() || IsTransientAcceptError(errno)) return Success;
        return RtspSocketFailure("RTSP socket accept failed; error: %u", kWaitForConnection, __FILE__, __LINE__);
    }
    // A dual-stack socket's IPv4 peers read as the IPv4 addresses they are.
    const SocketAddress peer = SocketAddress::From(peerStorage);
    // An encrypted one is told nothing before its handshake (AdmitToLobby).
    if (!tlsHandshaker && !lobby.MakeRoomFor(peer.IpText())) {
        log.ViewerRefused(peer.IpText(), peer.Port(), NowMs());
        lobby.Refuse(std::move(accepted), peer.IpText());
        return Success;
    }
    // Done before the handshake, so the receive time-out and keep-alive cover that phase too.
    RtspConnection::Configure(accepted.Get());
    // On an encrypted port it joins the lobby once its handshake is complete.
    if (tlsHandshaker) {
        tlsHandshaker->Begin(std::move(accepted), peer, std::chrono::steady_clock::now());
        return Success;
    }
    AdmitToLobby(std::move(accepted), peer, nullptr, factsFor);
    return Success;
}

// Takes over the socket; stream is null for a plain connection. On an early return the connection
// ends here, as nothing else holds the socket.
void RtspListener::AdmitToLobby(Socket accepted, const SocketAddress& peer, std::shared_ptr<TlsStream> stream,
                                const FactsFor& factsFor) {
    // Asked again because an encrypted connection arrives only after its handshake, during which
    // the lobby may have filled up.
    if (!lobby.MakeRoomFor(peer.IpText())) {
        // Only a plain connection can be answered 503; an encrypted one is closed.
        log.ViewerRefused(peer.IpText(), peer.Port(), NowMs());
        if (stream) {
            // TLS is ended while accepted is still open; the socket goes when this method returns.
            stream->Shutdown();
            HostNotice::Post(HostNotice::Kind::ViewerBusy, peer.IpText());
        } else {
            lobby.Refuse(std::move(accepted), peer.IpText());
        }
        return;
    }
    sockaddr_storage localStorage{};
    socklen_t length = sizeof localStorage;
    // When listening on every address, only the connected socket can tell which local address the
    // client reached.
    if (::getsockname(accepted.Get(), reinterpret_cast<sockaddr*>(&localStorage), &length) != 0) {
        NUV_LOG_DEBUG(stringf("Could not get connected RTSP socket info; error: %u", static_cast<unsigned>(errno)),
                      kWaitForConnection);
        return;  // that connection is closed; the server goes on
    }
    const SocketAddress local = SocketAddress::From(localStorage);
    RtspConnection::Peer facts{peer.IpText(), std::to_string(peer.Port()), local.IpText(),
                               std::to_string(local.Port())};
    log.Connection(
        stringf("RTSP client connected: client IP: %s; port: %s; server IP: %s; port: %s", facts.clientIp.c_str(),
                facts.clientPort.c_str(), facts.serverIp.c_str(), facts.serverPort.c_str()),
        NowMs());
    // facts is copied, not moved, because factsFor needs it below. The connection's time starts
    // here, so a handshake does not eat into the time it has for its requests.
    auto connection = std::make_unique<RtspConnection>(std::move(accepted), std::move(stream), facts,
                                                       std::chrono::steady_clock::now());
    // The processor must have its facts before the lobby can hand it a request.
    connection->processor.BeginSession(factsFor(facts));
    lobby.Add(std::move(connection));
}

void RtspListener::RefuseTheOthers(RtspClientWaiter& waiter) {
    const auto now = std::chrono::steady_clock::now();
    // Handshakes still under way would only be refused now.
    if (tlsHandshaker) tlsHandshaker->CloseAll();
    for (std::unique_ptr<RtspConnection>& other : lobby.TakeAll()) {
        // The refusal speaks plain RTSP: an encrypted connection is only closed.
        if (const std::shared_ptr<TlsStream> stream = other->TakeTls()) {
            // TakeTls has left the connection without its stream, so TLS is ended here and not by
            // the connection.
            stream->Shutdown();
            const unsigned port = static_cast<unsigned>(std::strtoul(other->GetPeer().clientPort.c_str(), nullptr, 10));
            log.ViewerRefused(other->GetPeer().clientIp, port, NowMs());
            HostNotice::Post(HostNotice::Kind::ViewerBusy, other->GetPeer().clientIp);
            continue;
        }
        // The later of two times: the end of the client's normal request phase, or a minimum wait
        // from now. If 500 ms of the phase were left and the minimum were 1000, it would get 1000.
        const auto deadline = std::max(other->ConnectedAt() + std::chrono::milliseconds(lobby.RequestPhaseMs()),
                                       now + std::chrono::milliseconds(RtspBusyRefuser::kRequestWaitMs));
        std::string address = other->GetPeer().clientIp;
        // The framer goes along because it may hold the first part of a request, which can no
        // longer be read from the socket.
        waiter.Refuse(other->TakeSocket(), std::move(address), std::move(other->framer), deadline);
    }
}
