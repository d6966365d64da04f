/*
 * Runs the connections that compete for one session as rounds of a poll loop: AddPollEntries lists
 * the sockets, MillisecondsToNextDeadline bounds the wait, and Serve takes the polled array back.
 * Serve matches entries to connections by position, the lobby's own first and then those held by
 * overflow. It passes connections to ServeOne, which reads input and gives whole messages to
 * Answer; the Step that comes back decides whether a connection stays, drains, goes or wins.
 * Deadlines are measured on the steady clock, while log lines carry the time from NowMs.
 */
#include "StreamServer/rtsp/RtspLobby.h"

#include <algorithm>
#include <map>
#include <utility>

#include "Logging/stringf.h"
#include "StreamServer/rtcp/RtcpWallClock.h"

namespace {

int64_t NowMs() { return RtcpWallClock::CaptureNow() / 10000; }

// A time already past gives 0, so a poll returns at once instead of taking a negative timeout as
// endless. The upper bound keeps the cast to int in range.
int MillisecondsUntil(RtspLobby::Clock::time_point at, RtspLobby::Clock::time_point now) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000000));
}

}  // namespace

void RtspLobby::Refuse(Socket socket, std::string address) {
    // The framer is a fresh one because nothing has been read from this socket yet.
    overflow.Adopt(std::move(socket), std::move(address), RtspFramer{},
                   Clock::now() + std::chrono::milliseconds(RtspBusyRefuser::kRequestWaitMs));
}

bool RtspLobby::MakeRoomFor(const std::string& address) {
    if (connections.size() < kMaxConnections) return true;
    std::map<std::string, size_t> held;
    for (const auto& connection : connections) ++held[connection->GetPeer().clientIp];
    // The lobby is full here, so held has at least one entry and most can be dereferenced.
    const auto most =
        std::max_element(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto own = held.find(address);
    // With places split 5 to A and 3 to B, a request from B closes A's oldest and leads to 4 and
    // 4; the next one from B is turned down, since 4 is not more than 4. Equality must refuse, or
    // two addresses could go on displacing each other.
    if (most->second <= (own == held.end() ? 0 : own->second)) return false;
    // In the order they came: the first found is the oldest.
    const auto oldest = std::find_if(connections.begin(), connections.end(), [&most](const auto& connection) {
        return connection->GetPeer().clientIp == most->first;
    });
    log.Connection(stringf("RTSP connection of %s closed: it holds the most places and %s asks for one",
                           most->first.c_str(), address.c_str()),
                   NowMs());
    connections.erase(oldest);
    return true;
}

void RtspLobby::AddPollEntries(std::vector<pollfd>* fds) const {
    for (const auto& connection : connections) {
        // A connection whose answer is held back is not read meanwhile.
        const bool held = !connection->heldAnswer.empty();
        // poll skips a negative descriptor, yet the entry keeps its place, so the positions Serve
        // counts on still line up.
        fds->push_back({held ? -1 : connection->Fd(), POLLIN, 0});
    }
    overflow.AddPollEntries(fds);
}

std::optional<RtspLobby::Winner> RtspLobby::Serve(const std::vector<pollfd>& fds, size_t first, Clock::time_point now) {
    std::optional<Winner> winner;
    const size_t overflowAt = first + connections.size();
    std::vector<std::unique_ptr<RtspConnection>> kept;
    for (size_t i = 0; i < connections.size(); ++i) {
        std::unique_ptr<RtspConnection>& connection = connections[i];
        const size_t entry = first + i;
        // A held connection has -1 in its entry, which differs from its real descriptor, so it
        // counts as not polled.
        const bool polled = entry < fds.size() && fds[entry].fd == connection->Fd() && fds[entry].revents != 0;
        // Input already taken off the socket does not make poll report it again, so it has to be
        // asked for separately.
        const bool readable = polled || connection->HasBufferedInput();
        RtspRequestProcessor::Outcome won;
        // Once there is a winner, the later connections are not read or answered in this round;
        // their requests stay pending for whoever takes them over.
        const Step step = winner ? Step::Keep : ServeOne(*connection, readable, now, &won);
        if (step == Step::Won) {
            // The slot in connections is null from here on, so the loop must move on without
            // touching it.
            winner = Winner{std::move(connection), std::move(won)};
            continue;
        }
        if (step == Step::Linger) {
            // Closing a TCP socket with unread input can reset it and lose the answer just sent,
            // so the input is drained first.
            connection->EndSending(now + std::chrono::milliseconds(kLingerMs));
            kept.push_back(std::move(connection));
            continue;
        }
        // A draining connection is exempt, as its linger time limits it instead. One that wins in
        // this round has already left the loop body, even if its deadline has just passed.
        if (step == Step::Keep && !connection->Draining() && now >= DeadlineOf(*connection)) {
            log.Connection(
                stringf("RTSP client %s set up no session within %d ms of connecting; closing the connection",
                        connection->GetPeer().clientIp.c_str(), requestPhaseMs),
                NowMs());
            continue;
        }
        if (step == Step::Keep) kept.push_back(std::move(connection));
    }
    // Connections that were not moved into kept are destroyed here; the others keep their order of
    // arrival, which MakeRoomFor needs to find the oldest.
    connections = std::move(kept);
    overflow.Serve(fds, overflowAt, now);
    return winner;
}

RtspLobby::Step RtspLobby::ServeOne(RtspConnection& connection, bool readable, Clock::time_point now,
                                    RtspRequestProcessor::Outcome* won) {
    if (connection.Draining()) return connection.Discard(now) ? Step::Keep : Step::Close;
    if (!connection.heldAnswer.empty()) {
        // The request deadline in Serve still applies while an answer is held.
        if (now < connection.holdUntil) return Step::Keep;
        const bool sent = connection.Send(connection.heldAnswer);
        connection.heldAnswer.clear();
        if (!sent) return Step::Close;
        // Otherwise control falls through to the loop below, which takes up requests that were
        // framed behind the held one.
        if (connection.closeAfterHeld) return Step::Linger;
    } else if (readable && connection.Receive() == RtspConnection::Received::Closed) {
        log.Connection(
            stringf("RTSP connection of %s closed before it set up a session", connection.GetPeer().clientIp.c_str()),
            NowMs());
        return Step::Close;
    }
    // Requests that came together are answered in order, until one is held back.
    while (connection.heldAnswer.empty()) {
        const std::optional<RtspFramer::Message> message = connection.framer.Next();
        if (!message) return Step::Keep;
        const Step step = Answer(connection, *message, now, won);
        // Requests that follow a winning SETUP stay in the framer and move with the connection to
        // the winner.
        if (step != Step::Keep) return step;
    }
    return Step::Keep;
}

RtspLobby::Step RtspLobby::Answer(RtspConnection& connection, const RtspFramer::Message& message, Clock::time_point now,
                                  RtspRequestProcessor::Outcome* won) {
    const int64_t nowMs = NowMs();
    switch (message.kind) {
        case RtspFramer::Kind::Interleaved: return Step::Keep;  // no channel is set up yet
        case RtspFramer::Kind::TooLarge:
        case RtspFramer::Kind::BadLength: {
            const RtspRequestProcessor::Outcome outcome = connection.processor.Refuse(message);
            log.Request(connection.logBudget, outcome, "", connection.GetPeer().clientIp, nowMs);
            connection.Send(outcome.response);
            log.Response(connection.logBudget, outcome.response, nowMs);
            return Step::Linger;  // the stream cannot be followed
        }
        case RtspFramer::Kind::Request: break;
    }
    RtspRequestProcessor::Outcome outcome = connection.processor.Process(message.text);
    log.Request(connection.logBudget, outcome, message.text, connection.GetPeer().clientIp, nowMs);
    const bool closes = outcome.result == ConnectionClosed || outcome.result == TeardownReceived;
    // This comes before the check for a set-up track, so a delayed answer cannot win the session.
    // With a delay of 2 s, ServeOne sends it in the first round at or after now + 2 s.
    if (outcome.throttled.delay > RtspConnection::Clock::duration::zero()) {
        connection.heldAnswer = outcome.response;
        connection.holdUntil = now + outcome.throttled.delay;
        connection.closeAfterHeld = closes;
        log.Response(connection.logBudget, outcome.response, nowMs);
        return Step::Keep;
    }
    const bool sent = connection.Send(outcome.response);
    log.Response(connection.logBudget, outcome.response, nowMs);
    // A SETUP whose answer could not be sent must not take the session.
    if (!sent) return Step::Close;
    if (closes) return Step::Linger;
    if (outcome.setUpTrack == RtspRequestProcessor::Track::None) return Step::Keep;
    *won = std::move(outcome);
    return Step::Won;
}

// Returns the shortest wait, never above limit: with a limit of 1000, a request deadline 20 s off
// and an answer due in 400 ms, the result is 400 if nothing else is nearer.
int RtspLobby::MillisecondsToNextDeadline(Clock::time_point now, int limit) const {
    for (const auto& connection : connections) {
        limit = std::min(limit, MillisecondsUntil(DeadlineOf(*connection), now));
        if (connection->Draining()) limit = std::min(limit, kLingerMs);  // its own short time
        if (!connection->heldAnswer.empty()) limit = std::min(limit, MillisecondsUntil(connection->holdUntil, now));
        if (connection->HasBufferedInput()) limit = 0;
    }
    return overflow.MillisecondsToNextDeadline(now, limit);
}

// Connections being refused stay in overflow and still need Serve or CloseAll.
std::vector<std::unique_ptr<RtspConnection>> RtspLobby::TakeAll() { return std::exchange(connections, {}); }

void RtspLobby::CloseAll() {
    connections.clear();
    overflow.CloseAll();
}
