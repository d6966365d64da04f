#include "StreamServer/rtsp/RtspTlsHandshaker.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "Logging/LogSafeText.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

constexpr const char* kHandshake = "RtspTlsHandshaker::Serve";

long long ElapsedMs(RtspTlsHandshaker::Clock::time_point since, RtspTlsHandshaker::Clock::time_point now) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
}

}  // namespace

void RtspTlsHandshaker::Begin(Socket socket, const SocketAddress& peer, Clock::time_point now) {
    const std::string name = peer.Text();
    const int flags = ::fcntl(socket.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        LogFailure(name, stringf("cannot make the connection non-blocking; error: %d", errno));
        return;
    }
    auto stream = std::make_shared<TlsStream>(context, socket.Get());
    if (!stream->IsValid()) {
        LogFailure(name, "the TLS library could not make a connection");
        return;
    }
    if (pending.size() >= kMaxPending) {
        LogFailure(pending.front().name, "too many handshakes at once; the oldest is given up");
        pending.pop_front();
    }
    pending.push_back({std::move(socket), std::move(stream), peer, name, now});
}

void RtspTlsHandshaker::AddPollEntries(std::vector<pollfd>* fds) const {
    for (const Handshake& handshake : pending) fds->push_back({handshake.socket.Get(), handshake.events, 0});
}

std::vector<RtspTlsHandshaker::Done> RtspTlsHandshaker::Serve(const std::vector<pollfd>& fds, size_t first,
                                                              Clock::time_point now) {
    std::vector<Done> done;
    std::deque<Handshake> kept;
    for (size_t i = 0; i < pending.size(); ++i) {
        Handshake& handshake = pending[i];
        const size_t entry = first + i;
        // One that has not been polled yet (begun since) takes its first step now.
        const bool polled = entry < fds.size() && fds[entry].fd == handshake.socket.Get();
        const bool ready = !polled || fds[entry].revents != 0;
        const Step step = ready ? Advance(handshake) : Step::Waiting;
        if (step == Step::Complete) {
            NUV_LOG_DEBUG(stringf("TLS handshake with %s done in %lld ms (%s)", handshake.name.c_str(),
                                  ElapsedMs(handshake.started, now), handshake.stream->Description().c_str()),
                          kHandshake);
            done.push_back({std::move(handshake.socket), std::move(handshake.stream), handshake.peer});
            continue;
        }
        if (step == Step::Failed) continue;
        if (ElapsedMs(handshake.started, now) >= timeoutMs) {
            LogFailure(handshake.name, stringf("no complete handshake within %d ms", timeoutMs));
            continue;
        }
        kept.push_back(std::move(handshake));
    }
    pending = std::move(kept);
    return done;
}

RtspTlsHandshaker::Step RtspTlsHandshaker::Advance(Handshake& handshake) {
    const TlsStream::Result result = handshake.stream->Handshake();
    if (result.status == TlsStream::Status::Ok) return Step::Complete;
    handshake.events = TlsStream::PollEvents(result.status);
    if (handshake.events != 0) return Step::Waiting;
    LogFailure(handshake.name, result.status == TlsStream::Status::Closed ? "the client closed the connection"
                                                                          : handshake.stream->FailureReason());
    return Step::Failed;
}

int RtspTlsHandshaker::MillisecondsToNextDeadline(Clock::time_point now, int limit) const {
    for (const Handshake& handshake : pending) {
        const long long left = timeoutMs - ElapsedMs(handshake.started, now);
        limit = std::min<int>(limit, static_cast<int>(std::max<long long>(left, 0)));
    }
    return limit;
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
