#include "Platform/Threading/Thread.h"

#include <system_error>

std::unique_ptr<Thread> Thread::Start(std::function<void()> body) {
    std::unique_ptr<Thread> thread(new Thread());
    try {
        thread->thread_ = std::thread([finished = thread->finished_, body = std::move(body)] {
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
