// Status changes the facade tests receive, from any thread. Process-wide
// because the library keeps the last registered handler between tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <tuple>
#include <vector>

using Change = std::tuple<int32_t, int32_t, int32_t>;

class FacadeTestChanges {
public:
    static FacadeTestChanges& Of(int which) {
        static FacadeTestChanges recorders[2];
        return recorders[which];
    }
    void Add(int32_t oldState, int32_t newState, int32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(oldState, newState, code);
        changed.notify_all();
    }
    bool WaitForCount(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return seen.size() >= count; });
    }
    std::vector<Change> All() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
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
