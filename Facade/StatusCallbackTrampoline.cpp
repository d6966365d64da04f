#include "Facade/StatusCallbackTrampoline.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

struct Slot {
    std::mutex mutex;
    std::condition_variable idle;
    std::shared_ptr<const StatusCallbackTrampoline::Handler> handler;
    int running = 0;  // dispatches inside the handler
    int parked = 0;   // of those, the ones whose thread waits in Clear
};

// Never destroyed: transitions may still be made while the process exits.
Slot& HandlerSlot() {
    static auto* const slot = new Slot();
    return *slot;
}

// Dispatches in progress on this thread (a handler may cause a nested one).
thread_local int dispatchDepth = 0;

}  // namespace

StateChangedCallback StatusCallbackTrampoline::Set(Handler handler) {
    auto shared = std::make_shared<const Handler>(std::move(handler));
    std::lock_guard<std::mutex> lock(HandlerSlot().mutex);
    HandlerSlot().handler = std::move(shared);
    return &StatusCallbackTrampoline::Dispatch;
}

void StatusCallbackTrampoline::Clear() {
    Slot& slot = HandlerSlot();
    std::unique_lock<std::mutex> lock(slot.mutex);
    slot.handler.reset();
    slot.parked += dispatchDepth;
    slot.idle.notify_all();
    slot.idle.wait(lock, [&slot] { return slot.running == slot.parked; });
    slot.parked -= dispatchDepth;
}

void StatusCallbackTrampoline::Dispatch(StreamServerStatus oldState, StreamServerStatus newState, ErrorCode errorCode) {
    Slot& slot = HandlerSlot();
    std::shared_ptr<const Handler> handler;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        handler = slot.handler;
        if (!handler || !*handler) return;
        ++slot.running;
    }
    ++dispatchDepth;
    (*handler)(static_cast<int32_t>(oldState), static_cast<int32_t>(newState), static_cast<int32_t>(errorCode));
    --dispatchDepth;
    std::lock_guard<std::mutex> lock(slot.mutex);
    --slot.running;
    slot.idle.notify_all();
}
