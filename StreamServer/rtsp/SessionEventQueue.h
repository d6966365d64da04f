// The hand-off of session events from the RTSP thread (and Stop from any
// thread) to the controller, which blocks in Wait until there is one.
// Thread-safe; all state is guarded by `mutex`.
//
// Bounded: a Play or Pause that follows a not yet taken Play or Pause
// replaces it, since only the last of them decides whether media flow. So a
// client that toggles faster than the controller applies the toggles costs
// one slot, and the controller still ends on the client's last request; a
// TracksSetUp right behind another adds nothing either.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "StreamServer/rtsp/SessionEvent.h"

class SessionEventQueue {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    void Push(SessionEvent event);
    // The oldest event, or nothing after timeoutMs.
    std::optional<SessionEvent> Wait(uint32_t timeoutMs);
    void Clear();
    size_t Size() const;

private:
    mutable std::mutex mutex;
    std::condition_variable arrived;
    std::deque<SessionEvent> events;
};
