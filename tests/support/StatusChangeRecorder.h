// Status changes a host callback receives, recorded from any thread (the
// server's threads call Add, the test thread reads); `mutex` guards the list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <tuple>
#include <vector>

// Old state, new state, error code, as the callback got them.
using Change = std::tuple<int32_t, int32_t, int32_t>;

class StatusChangeRecorder {
public:
    // Process-wide recorders, for callbacks that are plain functions and can
    // outlive the test that registered them.
    static StatusChangeRecorder& Shared(size_t which) {
        static StatusChangeRecorder recorders[2];
        return recorders[which];
    }

    void Add(int32_t oldState, int32_t newState, int32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(oldState, newState, code);
        changed.notify_all();
    }
    // Generous by default: the changes come from the server's threads.
    bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return seen.size() >= count; });
    }
    std::vector<Change> All() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    // How many changes went into `newState`.
    size_t CountInto(int32_t newState) {
        size_t count = 0;
        for (const Change& change : All()) count += std::get<1>(change) == newState;
        return count;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        seen.clear();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Change> seen;
};
