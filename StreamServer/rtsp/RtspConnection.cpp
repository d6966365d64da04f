/*
 * Carries one client connection over plain TCP or, when tls is set, over TLS. Incoming bytes go
 * into the framer, and answers must go out whole or count as failed. A connection can end in two
 * gentle ways: EndSending followed by repeated Discard calls, which never wait, or
 * CloseAfterRefusal, which drains in place. Both stop sending first and then read on for a bounded
 * time.
 */
#include "StreamServer/rtsp/RtspConnection.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <span>

#include "Logging/LogSafeText.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

constexpr size_t kReceiveSize = RtspConnection::kReceiveBufferSize;
constexpr const char* kProcessRequirement = "RtspServerRunner::ProcessRequirement";
constexpr const char* kWaitForConnection = "RtspServerRunner::WaitForConnection";

bool SetIntOption(SOCKET fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

void RtspConnection::Configure(SOCKET fd) {
    // A failing time-out only makes receives block; it is ignored.
    timeval timeout{kReceiveTimeoutMs / 1000, static_cast<suseconds_t>(kReceiveTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // The chain stops at the first option that fails, so errno below belongs to that option and
    // the later ones stay unset.
    if (!SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) ||
        !SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleS) ||
        !SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalS) ||
        !SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes)) {
        NUV_LOG_DEBUG(stringf("Could not enable TCP keep-alive; error: %u", static_cast<unsigned>(errno)),
                      kWaitForConnection);
    }
}

// Makes one read attempt and adds what arrived to the framer. MSG_DONTWAIT overrides the receive
// time-out set in Configure, so the plain path returns at once.
RtspConnection::Received RtspConnection::Receive() {
    char buffer[kReceiveSize];
    if (tls) {
        const TlsStream::Result result = tls->Read({reinterpret_cast<uint8_t*>(buffer), sizeof buffer});
        if (result.status == TlsStream::Status::Ok) {
            framer.Append(std::string_view(buffer, result.bytes));
            return Received::Bytes;
        }
        // TLS may need to write before it can read on, so WantWrite is also just waiting. Every
        // other status, failure included, is reported as Closed.
        const bool waiting =
            result.status == TlsStream::Status::WantRead || result.status == TlsStream::Status::WantWrite;
        return waiting ? Received::NothingYet : Received::Closed;
    }
    const ssize_t received = ::recv(socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (received > 0) {
        framer.Append(std::string_view(buffer, static_cast<size_t>(received)));
        return Received::Bytes;
    }
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Received::NothingYet;
    return Received::Closed;
}

// Without a stream, one send has to take everything, and a partial send returns false. With a
// stream, it loops until all is written, the wait runs out or the stream reports a status that
// polling cannot help.
bool RtspConnection::SendAll(SOCKET fd, TlsStream* stream, std::string_view bytes) {
    if (!stream) {
        // MSG_NOSIGNAL: a peer that is gone must not raise SIGPIPE in the host.
        return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // The socket is non-blocking: an answer that does not fit at once waits
    // for room, as long as a receive may wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSendWaitMs);
    auto rest = std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    while (!rest.empty()) {
        const TlsStream::Result result = stream->Write(rest);
        if (result.status == TlsStream::Status::Ok) {
            // A write may take only part: of 5000 bytes with 3000 accepted, the last 2000 go round
            // again.
            rest = rest.subspan(result.bytes);
            continue;
        }
        const short events = TlsStream::PollEvents(result.status);
        pollfd room{fd, events, 0};
        // Each poll lasts at most a fifth of the total wait, so the deadline is checked again
        // regularly. A poll that merely times out returns 0 and leads to another write attempt.
        if (events == 0 || Clock::now() >= deadline || ::poll(&room, 1, kSendWaitMs / 5) < 0) return false;
    }
    return true;
}

// TLS is shut down first because nothing can be written after SHUT_WR. Unanswered bytes in the
// framer are dropped, as no answer could follow.
void RtspConnection::EndSending(Clock::time_point until) {
    if (tls) tls->Shutdown();
    ::shutdown(socket.Get(), SHUT_WR);
    draining = true;
    drainUntil = until;
    framer.Reset();
}

// Returns true while draining should go on. Closing a TCP socket with unread input can reset the
// connection and cost the client the last answer, so input is read and thrown away first. It reads
// the raw socket even under TLS, since the content does not matter.
bool RtspConnection::Discard(Clock::time_point now) {
    char buffer[kReceiveSize];
    const ssize_t received = ::recv(socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    // Adds up over all calls, so a client that keeps sending reaches the byte limit however small
    // its pieces are.
    if (received > 0) drained += static_cast<size_t>(received);
    return drained < kLingerBytes && now < drainUntil;
}

// Gives TLS reads the results of recv: a byte count, 0 for the end, or -1 with errno set to EAGAIN
// when nothing is ready. A TLS failure is logged and then returned as 0, so the caller handles it
// like a close.
ssize_t RtspConnection::Read(char* buffer, size_t size) {
    if (!tls) return ::recv(socket.Get(), buffer, size, 0);
    const TlsStream::Result result = tls->Read({reinterpret_cast<uint8_t*>(buffer), size});
    switch (result.status) {
        case TlsStream::Status::Ok: return static_cast<ssize_t>(result.bytes);
        case TlsStream::Status::WantRead:
        case TlsStream::Status::WantWrite: errno = EAGAIN; return -1;
        case TlsStream::Status::Closed: return 0;
        case TlsStream::Status::Failed: break;
    }
    NUV_LOG_INFO(stringf("TLS connection with %s failed: %s; closing it", peer.clientIp.c_str(),
                         LogSafeText::Escape(tls->FailureReason()).c_str()),
                 kProcessRequirement);
    return 0;
}

bool RtspConnection::SendAnswer(const std::string& bytes) {
    if (!tls) {
        // MSG_NOSIGNAL: a peer that is gone must not raise SIGPIPE in the host.
        const ssize_t sent = ::send(socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A short send is a failure too: the client would be left with a truncated answer.
        if (sent == static_cast<ssize_t>(bytes.size())) return true;
        NUV_LOG_ERROR(stringf("Failed to send RTSP response; iResult = %d", static_cast<int>(sent)),
                      kProcessRequirement);
        return false;
    }
    if (SendAll(socket.Get(), tls.get(), bytes)) return true;
    NUV_LOG_ERROR(
        stringf("Failed to send RTSP response over TLS: %s", LogSafeText::Escape(tls->FailureReason()).c_str()),
        kProcessRequirement);
    return false;
}

void RtspConnection::CloseAfterRefusal() {
    if (tls) tls->Shutdown();
    ::shutdown(socket.Get(), SHUT_WR);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kLingerMs);
    char buffer[kReceiveSize];
    // Ends at whichever comes first: the byte limit, the deadline, a quiet spell of kLingerPollMs,
    // or the peer's end of stream or an error.
    for (size_t discarded = 0; discarded < kLingerBytes && Clock::now() < deadline;) {
        pollfd waitFor{socket.Get(), POLLIN, 0};
        if (::poll(&waitFor, 1, kLingerPollMs) <= 0) break;
        const ssize_t received = ::recv(socket.Get(), buffer, sizeof buffer, 0);
        if (received <= 0) break;
        discarded += static_cast<size_t>(received);
    }
    Close();
}

void RtspConnection::Close() {
    // TLS ends while the descriptor is still open. Clearing tls makes a second call skip this
    // step.
    if (tls) tls->Shutdown();
    tls.reset();
    socket.Close();
}
