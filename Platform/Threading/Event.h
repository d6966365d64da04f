// Manual- or auto-reset event with timed waits (the platform's event object;
// names are not needed in one process). Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

enum class WaitResult {
    Signalled,
    TimedOut,
    Abandoned,
    Failed,
};

class Event {
public:
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

    Event(bool manualReset, bool initialState);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // An auto-reset event is reset by the wait that it releases.
    WaitResult Wait(uint32_t timeoutMs);
    bool IsSet() const;

private:
    const bool manualReset_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool signalled_;
};
