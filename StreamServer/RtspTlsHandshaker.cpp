/*
 * Drives the TLS handshake as a loop: one step of the stream, then a poll for the readiness that
 * step asked for, until a step reports success or an error. A single start time bounds all the
 * waits together, and the stop descriptor is polled beside the connection. Failures pass through
 * the rate-limited LogFailure, while a stop returns null without a line.
 */
#include "StreamServer/RtspTlsHandshaker.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

#include "Logging/LogSafeText.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

constexpr const char* kHandshake = "RtspTlsHandshaker::Handshake";

int ElapsedMs(RtspTlsHandshaker::Clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(RtspTlsHandshaker::Clock::now() - since).count());
}

}  // namespace

std::shared_ptr<TlsStream> RtspTlsHandshaker::Handshake(SOCKET connection, SOCKET stopFd, const std::string& peer) {
    const Clock::time_point start = Clock::now();
    const int flags = ::fcntl(connection, F_GETFL);
    // The flag is added to those already set, so the others survive. On a blocking socket a
    // handshake step could wait past both the deadline and a stop.
    if (flags < 0 || ::fcntl(connection, F_SETFL, flags | O_NONBLOCK) != 0) {
        LogFailure(peer, stringf("cannot make the connection non-blocking; error: %d", errno));
        return nullptr;
    }
    auto stream = std::make_shared<TlsStream>(context, connection);
    if (!stream->IsValid()) {
        LogFailure(peer, "the TLS library could not make a connection");
        return nullptr;
    }
    for (;;) {
        const TlsStream::Result step = stream->Handshake();
        if (step.status == TlsStream::Status::Ok) break;
        const short events = TlsStream::PollEvents(step.status);
        // No events to wait for means the step ended the handshake rather than paused it.
        if (events == 0) {
            LogFailure(peer, step.status == TlsStream::Status::Closed ? "the client closed the connection"
                                                                      : stream->FailureReason());
            return nullptr;
        }
        // Recomputed each round, so a client sending a few bytes at a time cannot stretch the
        // limit: with 5000 ms allowed and 4200 gone, this poll gets 800.
        const int left = timeoutMs - ElapsedMs(start);
        pollfd waitFor[2] = {{connection, events, 0}, {stopFd, POLLIN, 0}};
        // With no time left poll is skipped and 0 stands for a timeout; a negative timeout would
        // make it wait without end.
        const int ready = left > 0 ? ::poll(waitFor, 2, left) : 0;
        if (ready > 0 && waitFor[1].revents != 0) return nullptr;  // the server stops
        if (ready == 0) {
            LogFailure(peer, stringf("no complete handshake within %d ms", timeoutMs));
            return nullptr;
        }
        // An interrupted poll falls through to another step, still under the same deadline.
        if (ready < 0 && errno != EINTR) {
            LogFailure(peer, stringf("poll failed; error: %d", errno));
            return nullptr;
        }
    }
    NUV_LOG_DEBUG(stringf("TLS handshake with %s done in %d ms (%s)", peer.c_str(), ElapsedMs(start),
                          stream->Description().c_str()),
                  kHandshake);
    return stream;
}

void RtspTlsHandshaker::LogFailure(const std::string& peer, const std::string& reason) {
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    const LogRateLimit::Pass pass = failureLines.Take(nowMs);
    if (!pass.write) return;
    const std::string left = pass.suppressed > 0 ? stringf(" (%llu more since the last line)",
                                                           static_cast<unsigned long long>(pass.suppressed))
                                                 : "";
    // The library's reasons may quote what a peer sent.
    NUV_LOG_INFO(stringf("TLS handshake with %s failed: %s; connection closed%s", peer.c_str(),
                         LogSafeText::Escape(reason).c_str(), left.c_str()),
                 kHandshake);
}
