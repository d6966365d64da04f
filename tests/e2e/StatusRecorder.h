// The status changes the end-to-end tests receive through the C interface.
// Process-wide, since the callback is a plain function; Record runs on the
// library's threads, the rest on the test thread. `mutex` guards the list
// and the hook; the hook runs outside it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

struct StatusChange {
    int32_t oldState;
    int32_t newState;
    int32_t code;
    std::chrono::steady_clock::time_point at;
    bool operator==(const StatusChange& other) const {
        return oldState == other.oldState && newState == other.newState && code == other.code;
    }
};

class StatusRecorder {
public:
    using Hook = std::function<void(const StatusChange& change)>;
    static constexpr int32_t kOpening = 0, kListening = 1, kConnected = 2, kStreaming = 3, kPaused = 4, kClosed = 5;

    static StatusRecorder& Instance() {
        static StatusRecorder recorder;
        return recorder;
    }
    // The function to hand to nuv_stream_server_open.
    static void Record(int32_t oldState, int32_t newState, int32_t code) {
        Instance().Add({oldState, newState, code, std::chrono::steady_clock::now()});
    }

    void Clear() {
        std::lock_guard lock(mutex);
        changes.clear();
        hook = nullptr;
    }
    // Runs on the thread of every later change, before it is recorded.
    void SetHook(Hook newHook) {
        std::lock_guard lock(mutex);
        hook = std::move(newHook);
    }
    std::vector<StatusChange> All() {
        std::lock_guard lock(mutex);
        return changes;
    }
    // The first change into `state` after the first `skip` changes into it.
    bool WaitForState(int32_t state, std::chrono::milliseconds timeout, StatusChange* found = nullptr, int skip = 0) {
        std::unique_lock lock(mutex);
        const bool seen = changed.wait_for(lock, timeout, [&] { return Find(state, skip) != nullptr; });
        if (seen && found != nullptr) *found = *Find(state, skip);
        return seen;
    }
    int Count(int32_t state) {
        std::lock_guard lock(mutex);
        int count = 0;
        for (const StatusChange& change : changes) count += change.newState == state ? 1 : 0;
        return count;
    }

private:
    void Add(const StatusChange& change) {
        Hook current;
        {
            std::lock_guard lock(mutex);
            current = hook;
        }
        if (current) current(change);
        std::lock_guard lock(mutex);
        changes.push_back(change);
        changed.notify_all();
    }
    // Caller holds mutex.
    const StatusChange* Find(int32_t state, int skip) const {
        for (const StatusChange& change : changes) {
            if (change.newState == state && skip-- == 0) return &change;
        }
        return nullptr;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StatusChange> changes;
    Hook hook;
};
