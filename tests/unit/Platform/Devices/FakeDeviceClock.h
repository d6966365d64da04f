// A clock for the paced test devices that only moves when they sleep, so
// tests see exact due times and never wait.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Native/FramePacer.h"

class FakeDeviceClock {
public:
    explicit FakeDeviceClock(int64_t startNs) : now_(std::make_shared<int64_t>(startNs)) {}

    FramePacer::Clock Clock() const {
        auto now = now_;
        return {[now] { return *now; }, [now](int64_t until) { *now = until > *now ? until : *now; }};
    }
    int64_t Now() const { return *now_; }
    void Advance(int64_t ns) { *now_ += ns; }

private:
    std::shared_ptr<int64_t> now_;
};
