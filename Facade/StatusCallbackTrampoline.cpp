/*
 * Keeps one process-wide handler in a mutex-guarded slot: Set swaps it and returns Dispatch, which
 * passes the values of each transition on as plain integers.
 */
#include "Facade/StatusCallbackTrampoline.h"

#include <memory>
#include <mutex>

namespace {

struct Slot {
    std::mutex mutex;
    std::shared_ptr<const StatusCallbackTrampoline::Handler> handler;
};

// Never destroyed: transitions may still be made while the process exits.
Slot& HandlerSlot() {
    static auto* const slot = new Slot();
    return *slot;
}

}  // namespace

StateChangedCallback StatusCallbackTrampoline::Set(Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard<std::mutex> lock(HandlerSlot().mutex);
    HandlerSlot().handler = std::move(shared);
    return &StatusCallbackTrampoline::Dispatch;
}

void StatusCallbackTrampoline::Dispatch(StreamServerStatus oldState, StreamServerStatus newState, ErrorCode errorCode) {
    // This copy keeps the handler alive when Set replaces it during the call, and lets the handler
    // itself call Set without a deadlock.
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard<std::mutex> lock(HandlerSlot().mutex);
        handler = HandlerSlot().handler;
    }
    // An empty std::function would throw when called.
    if (handler && *handler) {
        (*handler)(static_cast<int32_t>(oldState), static_cast<int32_t>(newState), static_cast<int32_t>(errorCode));
    }
}
