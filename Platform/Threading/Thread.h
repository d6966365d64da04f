// A started thread that can be waited for with a time-out and joined (the
// platform's thread handle). Destroying a Thread whose function still runs
// detaches it; owners stop and join their threads first.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Threading/Event.h"

class Thread {
public:
    // Returns null when the thread cannot be created. A non-empty name is
    // given to the thread (cut to the system's 15 characters).
    static std::unique_ptr<Thread> Start(std::function<void()> body, const std::string& name = "");
    // Names the calling thread, as Start does.
    static void NameCurrent(const std::string& name);

    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Signalled once the body has returned.
    WaitResult Wait(uint32_t timeoutMs);
    // Waits without a time-out and joins. Must not be called from the thread itself.
    void Join();
    bool IsRunning() const;
    bool IsCurrentThread() const;

private:
    Thread() = default;

    std::shared_ptr<Event> finished_ = std::make_shared<Event>(true, false);
    std::thread thread_;
};
