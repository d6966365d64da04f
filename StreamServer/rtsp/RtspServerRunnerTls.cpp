// The RTSP server runner's connection I/O, plain or through TLS (RTSPS).
// Runs on the RTSP thread, like the rest of the runner; the stream is shared
// with the connection's media writer, which TlsStream allows.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "Logging/LogSafeText.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/rtsp/RtspServerRunner.h"

namespace {

constexpr const char* kProcessRequirement = "RtspServerRunner::ProcessRequirement";

}  // namespace

void RtspServerRunner::EndTls() {
    if (tls) tls->Shutdown();
    tls.reset();
}

ssize_t RtspServerRunner::Receive(char* buffer, size_t size) {
    if (!tls) return ::recv(clientSocket.Get(), buffer, size, 0);
    const TlsStream::Result result = tls->Read({reinterpret_cast<uint8_t*>(buffer), size});
    switch (result.status) {
        case TlsStream::Status::Ok: return static_cast<ssize_t>(result.bytes);
        case TlsStream::Status::WantRead:
        case TlsStream::Status::WantWrite: errno = EAGAIN; return -1;
        case TlsStream::Status::Closed: return 0;
        case TlsStream::Status::Failed: break;
    }
    // A broken record ends this client's connection, never the server.
    NUV_LOG_INFO(stringf("TLS connection with %s failed: %s; closing it", clientIp.c_str(),
                         LogSafeText::Escape(tls->FailureReason()).c_str()),
                 kProcessRequirement);
    return 0;
}

bool RtspServerRunner::SendDirect(const std::string& bytes) {
    if (!tls) {
        // MSG_NOSIGNAL: a peer that is gone must not raise SIGPIPE in the host.
        const ssize_t sent = ::send(clientSocket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(bytes.size())) return true;
        NUV_LOG_ERROR(stringf("Failed to send RTSP response; iResult = %d", static_cast<int>(sent)),
                      kProcessRequirement);
        return false;
    }
    if (RtspConnection::SendAll(clientSocket.Get(), tls.get(), bytes)) return true;
    NUV_LOG_ERROR(
        stringf("Failed to send RTSP response over TLS: %s", LogSafeText::Escape(tls->FailureReason()).c_str()),
        kProcessRequirement);
    return false;
}
