// Error codes reported through a runner's or streamer's error callback: the
// reporting thread adds, the test thread reads; `mutex` guards the list.
// Declare it before what it records, so it outlives that object's threads.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "StreamCommon/ErrorCode.h"

class ErrorRecorder {
public:
    std::function<void(ErrorCode)> Callback() {
        return [this](ErrorCode code) {
            std::lock_guard lock(mutex);
            errors.push_back(code);
        };
    }
    std::vector<ErrorCode> All() {
        std::lock_guard lock(mutex);
        return errors;
    }

private:
    std::mutex mutex;
    std::vector<ErrorCode> errors;
};
