#include "StreamCommon/RunnerBase.h"

#include <thread>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

void RunnerBase::SetSetupDone() { setupDone = true; }

Thread* RunnerBase::Start() {
    if (!setupDone) return nullptr;
    if (threadHandle && threadHandle->IsRunning()) {
        NUV_LOG_ERROR("Runner thread is still running; not started again", "RunnerBase::Start");
        return nullptr;
    }
    threadHandle.reset();  // the old thread has finished: join it
    stopRequested = false;
    threadHandle = Thread::Start([this] { ThreadProcedure(); }, threadName);
    return threadHandle.get();
}

void RunnerBase::SetFlag(std::atomic<bool>& flag, bool value) {
    {
        std::lock_guard lock(wakeMutex);
        flag = value;
    }
    wake.notify_all();
}

void RunnerBase::Stop() {
    SetFlag(stopRequested, true);
    WakeForStop();
}
void RunnerBase::Pause() { SetFlag(paused, true); }
void RunnerBase::Play() {
    if (paused) OnResume();
    SetFlag(paused, false);
}

void RunnerBase::LogThreadExceptionHappened() {
    NUV_LOG_ERROR("Exception happened in one of the runner bases.", "RunnerBase::LogThreadExceptionHappened");
}

bool RunnerBase::WaitForThread(uint32_t timeoutMs) {
    if (!threadHandle) return true;
    if (threadHandle->Wait(timeoutMs) != WaitResult::Signalled) return false;
    threadHandle->Join();
    return true;
}

bool RunnerBase::WaitWhilePaused() {
    std::unique_lock lock(wakeMutex);
    if (!paused || stopRequested) return false;
    // No time-out: Play and Stop change the flags under this mutex and wake
    // the wait, so a paused runner costs no wake-ups at all.
    wake.wait(lock, [this] { return !paused || stopRequested; });
    return true;
}

void RunnerBase::ReportError(ErrorCode code) const {
    if (errorCallback) errorCallback(code);
}

void RunnerBase::ThreadProcedure() {
    for (int failures = 0; failures < kMaxFailedRuns;) {
        try {
            Run();
            return;
        } catch (...) {
            ++failures;
            LogThreadExceptionHappened();
        }
    }
    // Reported from a thread of its own: the close it causes waits for this
    // runner's thread to end. The callback is copied, so the report never
    // touches the runner, which may be gone by then.
    if (!errorCallback) return;
    try {
        std::thread([callback = errorCallback] {
            Thread::NameCurrent("nuv-report");
            callback(RunnerFailed);
        }).detach();
    } catch (const std::system_error&) {
        NUV_LOG_ERROR("Could not start the failure report thread", "RunnerBase::ThreadProcedure");
    }
}
