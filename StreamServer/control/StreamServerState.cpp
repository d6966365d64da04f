/*
 * Keeps the server's status and the connected device's address as one state machine. Each GoTo
 * method hands a constant rule to Transition, which checks the address and the present status and
 * updates both under the mutex. The host's callback then runs on the thread that asked for the
 * change, after the mutex is released. A per-thread depth count marks that thread meanwhile, and
 * StreamServer reads it to decide whether a close must move to another thread.
 */
#include "StreamServer/control/StreamServerState.h"

#include "Logging/PlogHelper.h"

namespace {

// Gives each status its own bit, so the allowed starting statuses fit in one mask: value 3 becomes
// 8. Values must stay below 32.
constexpr uint32_t Bit(StreamServerStatus status) { return 1u << static_cast<uint32_t>(status); }

// Without Closed, a second GoToClosed returns false and the host is not told twice.
constexpr uint32_t kAllButClosed = Bit(StreamServerStatus::Opening) | Bit(StreamServerStatus::Listening) |
                                   Bit(StreamServerStatus::Connected) | Bit(StreamServerStatus::Streaming) |
                                   Bit(StreamServerStatus::Paused);

// A count, not a flag: a callback that causes another transition takes it to 2, and the return to
// 1 still marks the outer callback.
thread_local int callbackDepth = 0;

}  // namespace

const char* StreamServerStatusName(int32_t status) {
    switch (static_cast<StreamServerStatus>(status)) {
        case StreamServerStatus::Opening: return "Opening";
        case StreamServerStatus::Listening: return "Listening";
        case StreamServerStatus::Connected: return "Connected";
        case StreamServerStatus::Streaming: return "Streaming";
        case StreamServerStatus::Paused: return "Paused";
        case StreamServerStatus::Closed: return "Closed";
    }
    // Reached by integers that match no enumerator, since the switch has no default.
    return "Unknown";
}

StreamServerState* StreamServerState::GetInstance() {
    // Never destroyed: threads that outlive static destruction may still report.
    static StreamServerState* const instance = new StreamServerState();
    return instance;
}

bool StreamServerState::GoToOpening(ErrorCode code) {
    static constexpr Rule rule{StreamServerStatus::Opening, Bit(StreamServerStatus::Closed), AddressRule::Clear,
                               nullptr, "StreamServerState::GoToOpening"};
    return Transition(rule, code, std::string());
}

bool StreamServerState::GoToListening(ErrorCode code) {
    // Leaves out Listening itself, so a repeated call neither changes anything nor calls back.
    static constexpr Rule rule{StreamServerStatus::Listening, kAllButClosed & ~Bit(StreamServerStatus::Listening),
                               AddressRule::Clear, nullptr, "StreamServerState::GoToListening"};
    return Transition(rule, code, std::string());
}

bool StreamServerState::GoToConnected(ErrorCode code, const std::string& ip) {
    // Only Listening may lead here, so a second device cannot overwrite the address of the first.
    static constexpr Rule rule{StreamServerStatus::Connected, Bit(StreamServerStatus::Listening), AddressRule::Set,
                               nullptr, "StreamServerState::GoToConnected"};
    return Transition(rule, code, ip);
}

bool StreamServerState::GoToStreaming(ErrorCode code, const std::string& ip) {
    // Keep means that ip is only compared with the stored address, never written.
    static constexpr Rule rule{StreamServerStatus::Streaming,
                               Bit(StreamServerStatus::Connected) | Bit(StreamServerStatus::Paused), AddressRule::Keep,
                               "Could not go to Streaming. Another device is Connected.",
                               "StreamServerState::GoToStreaming"};
    return Transition(rule, code, ip);
}

bool StreamServerState::GoToPaused(ErrorCode code, const std::string& ip) {
    static constexpr Rule rule{StreamServerStatus::Paused, Bit(StreamServerStatus::Streaming), AddressRule::Keep,
                               "Could not go to Pause. Another device is Connected.", "StreamServerState::GoToPaused"};
    return Transition(rule, code, ip);
}

bool StreamServerState::GoToClosed(ErrorCode code) {
    static constexpr Rule rule{StreamServerStatus::Closed, kAllButClosed, AddressRule::Clear, nullptr,
                               "StreamServerState::GoToClosed"};
    return Transition(rule, code, std::string());
}

std::string StreamServerState::GetConnectedDeviceIp() const {
    std::lock_guard<std::mutex> lock(mutex);
    return connectedDeviceIp;
}

// Calls no callback and stops no thread, so a worker may still be running with the status at
// Closed.
void StreamServerState::ResetForTesting() {
    std::lock_guard<std::mutex> lock(mutex);
    currentState = StreamServerStatus::Closed;
    connectedDeviceIp.clear();
    stateChangedCallback = nullptr;
}

bool StreamServerState::Transition(const Rule& rule, ErrorCode code, const std::string& ip) {
    StreamServerStatus previous;
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Tested before the status, so a wrong address is logged even where the mask would refuse
        // too.
        if (rule.mismatchMessage != nullptr && ip != connectedDeviceIp) {
            lock.unlock();
            NUV_LOG_ERROR(rule.mismatchMessage, rule.function);
            return false;
        }
        previous = currentState.load();
        // With the status at Listening, GoToOpening's mask holds only the Closed bit, the result
        // is 0, and nothing changes.
        if ((rule.fromMask & Bit(previous)) == 0) return false;
        currentState = rule.to;
        if (rule.address == AddressRule::Clear) connectedDeviceIp.clear();
        if (rule.address == AddressRule::Set) connectedDeviceIp = ip;
    }
    // Outside the mutex, so the host may call back into the server from here.
    if (const StateChangedCallback callback = stateChangedCallback.load()) {
        // With the mutex free, another thread's transition may call back at the same time.
        ++callbackDepth;
        callback(previous, rule.to, code);
        --callbackDepth;
    }
    return true;
}

bool StreamServerState::IsCallingBackOnThisThread() { return callbackDepth > 0; }

// Marks the thread as Transition does, and nests with it; it must end on the thread that created
// it.
StreamServerState::CallbackScope::CallbackScope() { ++callbackDepth; }

StreamServerState::CallbackScope::~CallbackScope() { --callbackDepth; }
