// Body of the server's worker thread. The host's thread calls Setup (before
// the worker exists) and Stop may come from any thread; Run runs on the
// worker thread. The stop flag and its wake-up event are process-wide.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Threading/Event.h"
#include "StreamCommon/ErrorCode.h"

class MainController {
public:
    using ErrorCallback = void (*)(ErrorCode error);
    static constexpr uint32_t kPollMs = 1000;

    MainController() = default;
    MainController(const MainController&) = delete;
    MainController& operator=(const MainController&) = delete;

    // Stores the flags and clears the stop request. Clearing here, before the
    // worker exists, rather than when Run begins, keeps a Close that comes
    // right after Open from being forgotten.
    void Setup(bool streamVideo, bool streamAudio);
    ErrorCode Run();
    // Returns at once; Run notices within one poll period.
    void Stop();

    void SetErrorCallback(ErrorCallback callback) { errorCallback = callback; }
    ErrorCallback GetErrorCallback() const { return errorCallback; }
    bool IsVideoRequested() const { return streamVideo; }
    bool IsAudioRequested() const { return streamAudio; }
    static bool IsStopRequested() { return stopRequested.load(); }

private:
    // True once stop was requested, waiting at most timeoutMs for it.
    static bool WaitForStop(uint32_t timeoutMs);

    ErrorCallback errorCallback = nullptr;
    bool streamVideo = true;
    bool streamAudio = true;

    static std::atomic<bool> stopRequested;
    static Event stopEvent;  // manual reset; set with stopRequested so waits end early
};
