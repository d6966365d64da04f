// Base of every worker-thread object. The owner's thread calls Setup, Start,
// Stop, Pause and Play; the runner's own thread runs Run. The three flags are
// atomics; errorCallback is set before Start and read by the runner thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "Platform/Threading/Thread.h"
#include "StreamCommon/ErrorCode.h"

class RunnerBase {
public:
    using ErrorCallback = std::function<void(ErrorCode)>;
    static constexpr int kMaxFailedRuns = 10;
    // How long a paused loop sleeps between flag checks.
    static constexpr int kPausedWaitMs = 5;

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
    // The thread started last, or null.
    Thread* GetThread() const { return threadHandle.get(); }
    // True when no thread of this runner is running after at most timeoutMs.
    bool WaitForThread(uint32_t timeoutMs);
    bool IsSetupDone() const { return setupDone; }
    bool IsPaused() const { return paused; }
    bool IsStopRequested() const { return stopRequested; }

protected:
    // Sleeps briefly while paused and not stopped; true when the loop should
    // skip its work this pass.
    bool WaitWhilePaused();
    void ReportError(ErrorCode code) const;

    ErrorCallback errorCallback;
    std::unique_ptr<Thread> threadHandle;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> setupDone{false};
    std::atomic<bool> paused{false};

private:
    void ThreadProcedure();
};
