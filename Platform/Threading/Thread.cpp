/*
 * Runs a function on its own thread and signals a shared event when it returns, so waits can time
 * out, which std::thread cannot do.
 */
#include "Platform/Threading/Thread.h"

#include <pthread.h>

#include <system_error>

namespace {
// The kernel keeps 15 characters and the terminating zero.
constexpr size_t kMaxNameLength = 15;
}  // namespace

void Thread::NameCurrent(const std::string& name) {
    if (name.empty()) return;
    // A name the system refuses only leaves the process name: nothing to report.
    (void)pthread_setname_np(pthread_self(), name.substr(0, kMaxNameLength).c_str());
}

std::unique_ptr<Thread> Thread::Start(std::function<void()> body, const std::string& name) {
    std::unique_ptr<Thread> thread(new Thread());
    try {
        // The lambda owns a share of the event and never touches the Thread object, which may be
        // destroyed before the body ends.
        thread->thread_ = std::thread([finished = thread->finished_, body = std::move(body), name] {
            NameCurrent(name);
            body();
            finished->Set();
        });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return thread;
}

Thread::~Thread() {
    if (!thread_.joinable()) return;
    // Joining itself would fail, and joining a running body would block the destructor; only a
    // finished one is joined.
    if (IsCurrentThread() || finished_->Wait(0) != WaitResult::Signalled) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

WaitResult Thread::Wait(uint32_t timeoutMs) { return finished_->Wait(timeoutMs); }

void Thread::Join() {
    if (thread_.joinable() && !IsCurrentThread()) thread_.join();
}

bool Thread::IsRunning() const { return !finished_->IsSet(); }

bool Thread::IsCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }
