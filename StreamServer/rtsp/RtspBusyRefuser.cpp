/*
 * Keeps refused connections in a queue until their first message is complete, then answers and
 * drops them. In each round AddPollEntries appends one entry per queued newcomer, the caller
 * polls, and Serve reads the results by the same positions. Accept and Adopt both feed that queue,
 * and dropping an element from it is what ends the connection.
 */
#include "StreamServer/rtsp/RtspBusyRefuser.h"

#include <sys/socket.h>

#include <algorithm>

#include "Logging/HostNotice.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Net/SocketAddress.h"
#include "StreamServer/rtsp/RtspRequest.h"
#include "StreamServer/rtsp/RtspRequestProcessor.h"

namespace {
// Bytes taken per read; a longer request builds up in the newcomer's framer over several rounds.
constexpr size_t kReceiveSize = 2048;
}  // namespace

std::string RtspBusyRefuser::Answer(const RtspFramer::Message& message) {
    std::optional<std::string> cseq = message.cseq;
    // For a request the CSeq comes from parsing its text; for other kinds the value the framer
    // supplied is used.
    if (message.kind == RtspFramer::Kind::Request) cseq = RtspRequest::Parse(message.text).cseq;
    return RtspRequestProcessor::StatusAnswer(kStatus, cseq);
}

void RtspBusyRefuser::Accept(SOCKET listenFd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    // SOCK_NONBLOCK matters here: the later recv and send run on the server thread and must not
    // wait for a newcomer.
    Socket accepted(::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!accepted.IsValid()) return;  // gone before it was accepted
    const SocketAddress from = SocketAddress::From(peer);
    std::string address = from.IpText();
    if (log) {
        const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
        log->ViewerRefused(address, from.Port(), nowMs.count());
    }
    if (closeAtOnce) return;
    // The empty framer holds no message yet, so Adopt leaves this newcomer queued until it sends
    // something or its time runs out.
    Adopt(std::move(accepted), std::move(address), RtspFramer{},
          Clock::now() + std::chrono::milliseconds(kRequestWaitMs));
}

void RtspBusyRefuser::Adopt(Socket socket, std::string address, RtspFramer framer, Clock::time_point deadline) {
    if (pending.size() >= kMaxPending) pending.pop_front();
    pending.push_back({std::move(socket), std::move(address), std::move(framer), deadline});
    // A request it sent before is answered at once.
    if (!Answered(pending.back())) return;
    pending.pop_back();
}

void RtspBusyRefuser::AddPollEntries(std::vector<pollfd>* fds) const {
    for (const Newcomer& newcomer : pending) fds->push_back({newcomer.socket.Get(), POLLIN, 0});
}

// Rebuilds the queue from the newcomers that stay. Newcomer i belongs to fds[first + i]; the range
// and descriptor checks make a missing or different entry count as not ready, so an empty fds
// applies the deadlines alone.
void RtspBusyRefuser::Serve(const std::vector<pollfd>& fds, size_t first, Clock::time_point now) {
    std::deque<Newcomer> kept;
    for (size_t i = 0; i < pending.size(); ++i) {
        Newcomer& newcomer = pending[i];
        const size_t entry = first + i;
        const bool ready = entry < fds.size() && fds[entry].fd == newcomer.socket.Get() && fds[entry].revents != 0;
        // Reading comes before the deadline check, so a request that is already there is answered
        // even when its time has just run out.
        if (ready && !ReadAndAnswer(newcomer)) continue;
        if (now >= newcomer.deadline) continue;  // sent no whole request in time
        // Survivors keep their order, which Adopt relies on when it drops the front as the oldest.
        kept.push_back(std::move(newcomer));
    }
    pending = std::move(kept);
}

bool RtspBusyRefuser::ReadAndAnswer(Newcomer& newcomer) {
    char buffer[kReceiveSize];
    const ssize_t received = ::recv(newcomer.socket.Get(), buffer, sizeof buffer, 0);
    // Zero means the peer closed. Only EAGAIN and EINTR keep the newcomer; any other error drops
    // it.
    if (received <= 0) return received < 0 && (errno == EAGAIN || errno == EINTR);
    newcomer.framer.Append(std::string_view(buffer, static_cast<size_t>(received)));
    return !Answered(newcomer);
}

bool RtspBusyRefuser::Answered(Newcomer& newcomer) const {
    std::optional<RtspFramer::Message> message = newcomer.framer.Next();
    // Interleaved frames come only after a PLAY: one first is no request.
    while (message && message->kind == RtspFramer::Kind::Interleaved) message = newcomer.framer.Next();
    if (!message) return false;
    const std::string answer = Answer(*message);
    // Non-blocking: a newcomer that reads nothing costs the server nothing.
    ::send(newcomer.socket.Get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    std::string agent;
    if (message->kind == RtspFramer::Kind::Request) {
        agent = HostNotice::Printable(RtspRequest::FindHeader(message->text, "User-Agent").value_or(""));
    }
    HostNotice::Post(HostNotice::Kind::ViewerBusy, newcomer.address, agent);
    return true;
}

int RtspBusyRefuser::MillisecondsToNextDeadline(Clock::time_point now, int limit) const {
    for (const Newcomer& newcomer : pending) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(newcomer.deadline - now).count();
        // An overdue newcomer gives 0, since poll takes a negative timeout as endless. With a
        // limit of 500, 120 ms left gives 120 and -30 gives 0. All are scanned because Adopt takes
        // any deadline, so the front need not be the earliest.
        limit = std::min<int>(limit, static_cast<int>(std::max<long long>(left, 0)));
    }
    return limit;
}
