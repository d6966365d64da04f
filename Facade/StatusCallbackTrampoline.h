// The one status callback the library's hosts hand to the state machine: it
// forwards each change to the handler that the C++ class or the C interface
// registered last. Set runs on a host thread; Dispatch on whichever thread
// makes a transition. The handler slot is guarded by its own mutex and the
// handler runs outside it.
#pragma once

#include <cstdint>
#include <functional>

#include "StreamServer/StreamServerState.h"

class StatusCallbackTrampoline {
public:
    using Handler = std::function<void(int32_t oldState, int32_t newState, int32_t errorCode)>;

    // Replaces the handler; returns the function to register with the state machine.
    static StateChangedCallback Set(Handler handler);

private:
    static void Dispatch(StreamServerStatus oldState, StreamServerStatus newState, ErrorCode errorCode);
};
