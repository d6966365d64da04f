// The process-wide server: owns the controller and the worker thread that runs
// it. Host threads call Open, Close and the getters; error reports arrive on
// any thread and close the server from a detached thread of their own. The
// lifecycle mutex serializes Open, Close and release; the instance slot has a
// mutex of its own. An instance leaves the slot only once its worker has
// ended, so two controllers never run at once; calls that reach a released
// instance go on to the one that replaced it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Threading/Thread.h"
#include "StreamCommon/ErrorCode.h"
#include "StreamServer/control/MainController.h"
#include "StreamServer/rtsp/ServerSettings.h"
#include "StreamServer/control/StreamServerState.h"

namespace Core {

class StreamServer : public std::enable_shared_from_this<StreamServer> {
public:
    // Constructs the instance on first use. The pointer stays valid until
    // ResetInstance; callers that may race a reset use AcquireInstance.
    static StreamServer* GetInstance();
    static std::shared_ptr<StreamServer> AcquireInstance();
    // Closes and releases the instance; the next GetInstance builds a fresh one.
    // From inside a status callback on a server thread the release is handed
    // to a thread of its own and this returns at once.
    static void ResetInstance();
    // True on a server thread (RTSP, worker, error reporting) while it runs a
    // status callback outside Open and Close: closing or releasing there is
    // handed to a thread of its own.
    static bool IsServerThreadCallback();

    ~StreamServer();
    StreamServer(const StreamServer&) = delete;
    StreamServer& operator=(const StreamServer&) = delete;

    // Success once the worker runs; AlreadyOpen unless Closed; InvalidParameter
    // without media; RunnerFailed (status back to Closed) when no thread can be made.
    ErrorCode Open(bool streamVideo, bool streamAudio);
    ErrorCode Close() { return Close(Success); }
    // Stops the controller, waits for the worker and moves to Closed with
    // `reason`. From inside a status callback on a server thread the close is
    // handed to a thread of its own (waiting here could wait for this thread).
    ErrorCode Close(ErrorCode reason);
    void SetStateChangedEvent(StateChangedCallback statusChanged);
    // Choices for the next Open; while the server is not Closed they return
    // AlreadyOpen and change nothing. A null or empty user turns Digest
    // authentication off; with a user, a null password is InvalidParameter.
    // Only H(user:realm:password) is kept.
    ErrorCode SetCredentials(const char* user, const char* password);
    // Null: every interface of both families. A numeric IPv4 or IPv6 address
    // (a link-local one with its "%zone"); anything else, and multicast or
    // broadcast addresses, which nobody connects to: InvalidParameter.
    ErrorCode SetListenAddress(const char* address);
    // RTSPS from the next Open on with this PEM certificate (chain) and key,
    // loaded now; a null or empty certificate path turns it off. A file that
    // cannot be used is InvalidParameter, with the reason in the log.
    ErrorCode SetTls(const char* certificatePath, const char* keyPath);
    // Media choices for the next Open (see MediaChoices), refused like the
    // settings above while open. Null or empty: the first device.
    ErrorCode SetCamera(const char* camera);
    ErrorCode SetMicrophone(const char* microphone);
    // 0 for the camera's own; a width without a height, an odd size, or a
    // size or rate beyond 8192 or 240: InvalidParameter.
    ErrorCode SetVideoFormat(int32_t width, int32_t height, int32_t fps);
    // 0: 3 Mbit/s; outside MediaChoices' bounds: InvalidParameter.
    ErrorCode SetBitRate(int32_t bitsPerSecond);
    // "auto", "x264", "vaapi" or "v4l2m2m"; another name or null: InvalidParameter.
    ErrorCode SetEncoder(const char* name);
    // The choices against this machine's devices and encoders (MediaChoiceCheck);
    // AlreadyOpen while open.
    ErrorCode CheckMediaChoices(bool streamVideo, bool streamAudio, std::string* text);
    // Each H.264 encoder in the order tried, with "available" or why not.
    static std::vector<std::string> EncoderLines();
    StreamServerStatus GetCurrentState() const;
    std::string GetConnectedDeviceIp() const;
    // How the RTSP answers are written from the next Open on (0 exact, 1
    // standard): AlreadyOpen, changing nothing, unless Closed;
    // InvalidParameter for another value.
    ErrorCode SetRtspProfile(int32_t profile);
    // Where the capture devices come from from the next Open on (a
    // CaptureSource value): AlreadyOpen unless Closed; InvalidParameter for
    // another value. Until chosen, the environment decides.
    ErrorCode SetSource(int32_t source);

    // Worker-thread entry; lpParam is the MainController.
    static uint32_t ThreadRunner(void* lpParam);
    // Error callback of every stage: logs and closes with `error` on a new thread.
    static void OnErrorOccured(ErrorCode error);
    // Closes handed to their own threads that have not finished yet.
    static int PendingClosesForTesting() { return pendingCloses.load(); }

private:
    StreamServer();
    ErrorCode CloseLocked(ErrorCode reason);
    // Takes the lifecycle mutex; false when a server thread's callback would
    // have to wait for a Close that may be waiting for that thread.
    bool LockLifecycle();
    // Under the lifecycle mutex: whether this instance is released, finishing
    // first a release handed off by a callback (not from a server thread's
    // callback, which the release may wait for: `refused` is then set).
    bool IsReleasedLocked(bool* refused);
    // Runs change on the settings of the next Open, under the lifecycle mutex,
    // unless the server is open.
    ErrorCode ChangeSettings(const std::function<ErrorCode(ServerSettings&)>& change);
    ErrorCode OpenLocked(bool streamVideo, bool streamAudio);
    // Closes `run` on a thread of its own; a run that has already ended is
    // left alone, so a late failure report never closes the host's next Open.
    static void CloseOnOwnThread(std::weak_ptr<StreamServer> target, ErrorCode reason, uint64_t run);
    ErrorCode CloseRun(ErrorCode reason, uint64_t run);
    // Runs work on a detached thread counted by pendingCloses; logs `failure`
    // when no thread can be made.
    static void RunOnOwnThread(const std::string& failure, std::function<void()> work);
    // Closes if needed, waits for the worker and leaves the instance slot;
    // later calls go to the next instance.
    void Release();
    void ReleaseLocked();
    void JoinWorker();

    std::unique_ptr<Thread> workerThread;
    std::unique_ptr<MainController> controller;
    std::shared_ptr<std::atomic<bool>> runReturned;  // of the current worker
    std::recursive_mutex lifecycleMutex;             // re-entered by status callbacks of Open and Close
    bool released = false;                           // guarded by lifecycleMutex
    std::atomic<bool> releasePending{false};         // a release handed to a thread of its own
    ServerSettings settings;                         // guarded by lifecycleMutex
    std::atomic<uint64_t> runNumber{0};              // counts Opens; changed under lifecycleMutex

    static std::atomic<int> pendingCloses;
};

}  // namespace Core
