// The server's status as the host sees it, the connected client's address and
// the host's status callback; a process-wide singleton that is never destroyed.
// Any thread may call it: the host's (Opening, Closed), the worker and error
// reporting threads (Closed) and the RTSP server thread (the rest). The mutex
// guards the status and the address; the callback runs outside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "StreamCommon/ErrorCode.h"
#include "StreamServer/rtsp/SessionStatusMoves.h"

// The host receives these numbers unchanged.
enum class StreamServerStatus : int32_t {
    Opening = 0,
    Listening = 1,
    Connected = 2,
    Streaming = 3,
    Paused = 4,
    Closed = 5,
};

// "Opening" ... "Closed", or "Unknown".
const char* StreamServerStatusName(int32_t status);

using StateChangedCallback = void (*)(StreamServerStatus oldState, StreamServerStatus newState, ErrorCode errorCode);

class StreamServerState final : public SessionStatusMoves {
public:
    static StreamServerState* GetInstance();

    // Each returns true when it changed the status and called the callback,
    // false when the status does not allow the move (nothing changes then).
    bool GoToOpening(ErrorCode code);
    bool GoToListening(ErrorCode code) override;
    bool GoToConnected(ErrorCode code, const std::string& ip);
    bool GoToConnected(const std::string& ip) override { return GoToConnected(Success, ip); }
    // Streaming and Paused only for the client recorded by GoToConnected.
    bool GoToStreaming(ErrorCode code, const std::string& ip);
    bool GoToStreaming(const std::string& ip) override { return GoToStreaming(Success, ip); }
    bool GoToPaused(ErrorCode code, const std::string& ip);
    bool GoToPaused(const std::string& ip) override { return GoToPaused(Success, ip); }
    bool GoToClosed(ErrorCode code);

    StreamServerStatus getCurrentState() const { return currentState.load(); }
    bool IsOpening() const { return getCurrentState() == StreamServerStatus::Opening; }
    bool IsListening() const { return getCurrentState() == StreamServerStatus::Listening; }
    bool IsConnected() const { return getCurrentState() == StreamServerStatus::Connected; }
    bool IsStreaming() const { return getCurrentState() == StreamServerStatus::Streaming; }
    bool IsPaused() const { return getCurrentState() == StreamServerStatus::Paused; }
    bool IsClosed() const { return getCurrentState() == StreamServerStatus::Closed; }

    // A copy of the connected client's address; empty unless Connected,
    // Streaming or Paused.
    std::string GetConnectedDeviceIp() const;

    // Replaces any earlier callback; null unregisters.
    void SetStateChangedCallback(StateChangedCallback callback) { stateChangedCallback.store(callback); }
    StateChangedCallback GetStateChangedCallback() const { return stateChangedCallback.load(); }

    // True while this thread runs the host callback of a transition (or
    // another host callback inside a CallbackScope), so a Close made from
    // inside it can avoid waiting for the very thread it is on.
    static bool IsCallingBackOnThisThread();
    // Counts a host callback other than the status one (a notice) as one.
    class CallbackScope {
    public:
        CallbackScope();
        ~CallbackScope();
        CallbackScope(const CallbackScope&) = delete;
        CallbackScope& operator=(const CallbackScope&) = delete;
    };

    // The singleton lives for the process: tests start from Closed, no
    // callback and no address.
    void ResetForTesting();

private:
    enum class AddressRule { Clear, Set, Keep };
    struct Rule {
        StreamServerStatus to;
        uint32_t fromMask;  // bit n: status n may make the move
        AddressRule address;
        const char* mismatchMessage;  // non-null: ip must equal the recorded address
        const char* function;
    };

    StreamServerState() = default;
    bool Transition(const Rule& rule, ErrorCode code, const std::string& ip);

    std::string connectedDeviceIp;
    std::atomic<StateChangedCallback> stateChangedCallback{nullptr};
    std::atomic<StreamServerStatus> currentState{StreamServerStatus::Closed};
    mutable std::mutex mutex;
};
