#include "StreamCommon/RunnerBase.h"

#include <chrono>
#include <thread>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

void RunnerBase::SetSetupDone() { setupDone = true; }

Thread* RunnerBase::Start() {
    if (!setupDone) return nullptr;
    if (threadHandle && threadHandle->IsRunning()) {
        PlogHelper::LogError("Runner thread is still running; not started again", "RunnerBase::Start", __FILE__,
                             __LINE__);
        return nullptr;
    }
    threadHandle.reset();  // the old thread has finished: join it
    stopRequested = false;
    threadHandle = Thread::Start([this] { ThreadProcedure(); });
    return threadHandle.get();
}

void RunnerBase::Stop() { stopRequested = true; }
void RunnerBase::Pause() { paused = true; }
void RunnerBase::Play() { paused = false; }

void RunnerBase::LogThreadExceptionHappened() {
    PlogHelper::LogError("Exception happened in one of the runner bases.", "RunnerBase::LogThreadExceptionHappened",
                         __FILE__, __LINE__);
}

bool RunnerBase::WaitForThread(uint32_t timeoutMs) {
    if (!threadHandle) return true;
    if (threadHandle->Wait(timeoutMs) != WaitResult::Signalled) return false;
    threadHandle->Join();
    return true;
}

bool RunnerBase::WaitWhilePaused() {
    if (!paused || stopRequested) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPausedWaitMs));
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
        std::thread([callback = errorCallback] { callback(RunnerFailed); }).detach();
    } catch (const std::system_error&) {
        PlogHelper::LogError("Could not start the failure report thread", "RunnerBase::ThreadProcedure", __FILE__,
                             __LINE__);
    }
}
