// The one status callback the library's hosts hand to the state machine: it
// forwards each change to the handler that the C++ class or the C interface
// registered last. Set and Clear run on host threads; Dispatch on whichever
// thread makes a transition. The slot (handler and the count of dispatches
// in flight) is guarded by its own mutex and the handler runs outside it.
#pragma once

#include <cstdint>
#include <functional>

#include "StreamServer/control/StreamServerState.h"

class StatusCallbackTrampoline {
public:
    using Handler = std::function<void(int32_t oldState, int32_t newState, int32_t errorCode)>;

    // Replaces the handler; returns the function to register with the state machine.
    static StateChangedCallback Set(Handler handler);
    // Drops the handler and returns once no other thread is still running it,
    // so the host's code is not called after this returns. Handlers that are
    // themselves inside a Clear (this thread's, and one that clears from a
    // callback too) are not waited for.
    static void Clear();

private:
    static void Dispatch(StreamServerStatus oldState, StreamServerStatus newState, ErrorCode errorCode);
};
