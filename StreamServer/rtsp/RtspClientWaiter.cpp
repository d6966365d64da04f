/*
 * Watches everything the server thread waits for in a single poll and reduces the outcome to one
 * Result. The descriptors stand in a fixed order: client, listening socket, side sockets, then the
 * refuser's newcomers, and the code after the poll depends on it.
 */
#include "StreamServer/rtsp/RtspClientWaiter.h"

#include <poll.h>

#include <algorithm>
#include <vector>

void RtspClientWaiter::BeginConnection() {
    refuser.CloseAll();
    lastRequest = Clock::now();
    played = false;
}

int RtspClientWaiter::IdleMillisecondsLeft(Clock::time_point now) const {
    if (played) return -1;
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastRequest).count();
    // Clamped at 0 so that an overdue client is not mistaken for -1, no deadline. With 30000
    // allowed, 12000 idle leaves 18000.
    return static_cast<int>(std::max<long long>(idleDeadlineMs - idle, 0));
}

RtspClientWaiter::Result RtspClientWaiter::Wait(SOCKET client, SOCKET listening, int timeoutMs,
                                                std::span<const SOCKET> side,
                                                const std::function<void(SOCKET)>& onSideReady) {
    const Clock::time_point start = Clock::now();
    int timeout = refuser.MillisecondsToNextDeadline(start, timeoutMs);
    if (const int idleLeft = IdleMillisecondsLeft(start); idleLeft >= 0) timeout = std::min(timeout, idleLeft);
    std::vector<pollfd> fds{{client, POLLIN, 0}, {listening, POLLIN, 0}};
    for (const SOCKET socket : side) fds.push_back({socket, POLLIN, 0});  // poll skips negative descriptors
    const size_t refuserAt = fds.size();
    refuser.AddPollEntries(&fds);
    const int ready = ::poll(fds.data(), fds.size(), timeout);
    // Side sockets are handled before the client's early return, so a busy client cannot starve
    // them.
    for (size_t i = 2; ready > 0 && i < refuserAt; ++i) {
        if (fds[i].revents != 0 && onSideReady) onSideReady(fds[i].fd);
    }
    // Newcomers and the listening socket are left untouched here; a later call finds them still
    // ready.
    if (ready > 0 && fds[0].revents != 0) return Result::ClientReady;
    const Clock::time_point now = Clock::now();
    if (ready > 0) {
        refuser.Serve(fds, refuserAt, now);
        if ((fds[1].revents & POLLIN) != 0) refuser.Accept(listening);
    } else {
        refuser.Serve({}, 0, now);  // only the deadlines
    }
    return IdleMillisecondsLeft(now) == 0 ? Result::IdleDeadlinePassed : Result::NothingYet;
}
