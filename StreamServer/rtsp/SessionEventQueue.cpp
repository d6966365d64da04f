#include "StreamServer/rtsp/SessionEventQueue.h"

#include <chrono>

namespace {
bool IsPlayOrPause(SessionEvent event) { return event == SessionEvent::Play || event == SessionEvent::Pause; }
}  // namespace

const char* SessionEventName(SessionEvent event) {
    switch (event) {
        case SessionEvent::TracksSetUp: return "TracksSetUp";
        case SessionEvent::Play: return "Play";
        case SessionEvent::Pause: return "Pause";
        case SessionEvent::Teardown: return "Teardown";
        case SessionEvent::ConnectionClosed: return "ConnectionClosed";
        case SessionEvent::SessionEnded: return "SessionEnded";
        case SessionEvent::StopRequested: return "StopRequested";
    }
    return "unknown";
}

void SessionEventQueue::Push(SessionEvent event) {
    {
        std::lock_guard lock(mutex);
        if (IsPlayOrPause(event) && !events.empty() && IsPlayOrPause(events.back())) {
            events.back() = event;
        } else if (event == SessionEvent::TracksSetUp && !events.empty() && events.back() == event) {
            // A repeated SETUP says nothing new.
        } else {
            events.push_back(event);
        }
    }
    arrived.notify_one();
}

std::optional<SessionEvent> SessionEventQueue::Wait(uint32_t timeoutMs) {
    std::unique_lock lock(mutex);
    const auto ready = [this] { return !events.empty(); };
    if (timeoutMs == kInfinite) {
        arrived.wait(lock, ready);
    } else if (!arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return std::nullopt;
    }
    const SessionEvent event = events.front();
    events.pop_front();
    return event;
}

void SessionEventQueue::Clear() {
    std::lock_guard lock(mutex);
    events.clear();
}

size_t SessionEventQueue::Size() const {
    std::lock_guard lock(mutex);
    return events.size();
}
