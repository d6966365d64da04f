/*
 * Send passes each failed or partial datagram to LogFailure, which asks NoteFailure whether the
 * interval allows a line and otherwise just counts it. Failures are not retried.
 */
#include "StreamServer/rtp/RtpPacketSender.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool RtpPacketSender::Send(SOCKET socket, const SocketAddress& destination, const uint8_t* data, uint32_t size,
                           const char* failureText, const char* function) {
    const ssize_t sent = ::sendto(socket, data, size, MSG_NOSIGNAL, destination.Get(), destination.Length());
    if (sent == static_cast<ssize_t>(size)) return true;
    // errno means something only after a negative result, and is read before the logging can
    // change it.
    LogFailure(sent < 0 ? errno : 0, failureText, function);  // 0: sent only in part
    return false;
}

void RtpPacketSender::LogFailure(int error, const char* failureText, const char* function) {
    uint32_t unlogged = 0;
    if (NoteFailure(SteadyMs(), &unlogged)) {
        std::string message = stringf("%s; error: %u", failureText, static_cast<unsigned>(error));
        if (unlogged > 0) message += stringf(" (%u more failed sends not logged)", unlogged);
        NUV_LOG_ERROR(message, function);
    }
}

bool RtpPacketSender::NoteFailure(int64_t nowMs, uint32_t* unlogged) {
    // Failures at 0, 400 and 1000 ms: the first is logged, the second counted, the third logged
    // with *unlogged = 1. Counted ones leave lastLoggedMs alone, so steady failures cannot put off
    // the next line.
    if (anyLogged && nowMs - lastLoggedMs < kLogIntervalMs) {
        ++unloggedFailures;
        return false;
    }
    *unlogged = unloggedFailures;
    unloggedFailures = 0;
    anyLogged = true;
    lastLoggedMs = nowMs;
    return true;
}
