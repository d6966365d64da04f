/*
 * Builds a waitable event from a flag, a mutex and a condition variable.
 */
#include "Platform/Threading/Event.h"

#include <chrono>

Event::Event(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}

void Event::Set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    // An auto-reset event can release just one waiter per signal, so waking the others would be
    // wasted.
    if (manualReset_)
        changed_.notify_all();
    else
        changed_.notify_one();
}

void Event::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

WaitResult Event::Wait(uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    if (timeoutMs == kInfinite) {
        changed_.wait(lock, [this] { return signalled_; });
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) {
        return WaitResult::TimedOut;
    }
    // Cleared under the same lock that saw it set, so no second waiter passes.
    if (!manualReset_) signalled_ = false;
    return WaitResult::Signalled;
}

bool Event::IsSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}
