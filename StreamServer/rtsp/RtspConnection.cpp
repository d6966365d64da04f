#include "StreamServer/rtsp/RtspConnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <span>

namespace {
constexpr size_t kReceiveSize = 4096;
}  // namespace

RtspConnection::Received RtspConnection::Receive() {
    char buffer[kReceiveSize];
    if (tls) {
        const TlsStream::Result result = tls->Read({reinterpret_cast<uint8_t*>(buffer), sizeof buffer});
        if (result.status == TlsStream::Status::Ok) {
            framer.Append(std::string_view(buffer, result.bytes));
            return Received::Bytes;
        }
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
            rest = rest.subspan(result.bytes);
            continue;
        }
        const short events = TlsStream::PollEvents(result.status);
        pollfd room{fd, events, 0};
        if (events == 0 || Clock::now() >= deadline || ::poll(&room, 1, kSendWaitMs / 5) < 0) return false;
    }
    return true;
}

void RtspConnection::EndSending(Clock::time_point until) {
    if (tls) tls->Shutdown();
    ::shutdown(socket.Get(), SHUT_WR);
    draining = true;
    drainUntil = until;
    framer.Reset();
}

bool RtspConnection::Discard(Clock::time_point now) {
    char buffer[kReceiveSize];
    const ssize_t received = ::recv(socket.Get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    if (received > 0) drained += static_cast<size_t>(received);
    return drained < kLingerBytes && now < drainUntil;
}
