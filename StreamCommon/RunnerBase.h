// Base of every worker-thread object. The owner's thread calls Setup, Start,
// Stop, Pause and Play; the runner's own thread runs Run. The three flags are
// atomics; Stop, Pause and Play change them under wakeMutex so that a paused
// runner blocked in WaitWhilePaused cannot miss its wake-up. errorCallback
// and the thread name are set before Start and read by the runner thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Threading/Thread.h"
#include "StreamCommon/ErrorCode.h"

class RunnerBase {
public:
    using ErrorCallback = std::function<void(ErrorCode)>;
    static constexpr int kMaxFailedRuns = 10;

    RunnerBase() = default;
    virtual ~RunnerBase() = default;
    RunnerBase(const RunnerBase&) = delete;
    RunnerBase& operator=(const RunnerBase&) = delete;

    virtual void Run() = 0;

    void SetSetupDone();
    // Returns the new thread, or null when the runner is not set up, its
    // previous thread still runs, or the thread cannot be created.
    Thread* Start();
    void Stop();
    void Pause();
    void Play();
    void LogThreadExceptionHappened();

    void SetErrorCallback(ErrorCallback callback) { errorCallback = std::move(callback); }
    // The name the system shows for the thread (top -H, gdb); at most 15
    // characters are kept. Set before Start.
    void SetThreadName(std::string name) { threadName = std::move(name); }
    const std::string& GetThreadName() const { return threadName; }
    // The thread started last, or null.
    Thread* GetThread() const { return threadHandle.get(); }
    // True when no thread of this runner is running after at most timeoutMs.
    bool WaitForThread(uint32_t timeoutMs);
    bool IsSetupDone() const { return setupDone; }
    bool IsPaused() const { return paused; }
    bool IsStopRequested() const { return stopRequested; }

protected:
    // Called by Stop after the flag is set: a runner that blocks in a wait
    // of its own (a socket, a device) ends that wait here. Any thread.
    virtual void WakeForStop() {}
    // Called by Play on the owner's thread when it ends a pause, before the
    // runner's thread can go on.
    virtual void OnResume() {}
    // While paused and not stopped, blocks until Play or Stop; true when the
    // loop should skip its work this pass (it was paused on entry).
    bool WaitWhilePaused();
    void ReportError(ErrorCode code) const;

    ErrorCallback errorCallback;
    std::unique_ptr<Thread> threadHandle;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> setupDone{false};
    std::atomic<bool> paused{false};

private:
    void ThreadProcedure();
    // Stores a flag under wakeMutex and wakes a WaitWhilePaused.
    void SetFlag(std::atomic<bool>& flag, bool value);

    std::string threadName = "nuv-runner";
    std::mutex wakeMutex;
    std::condition_variable wake;
};
