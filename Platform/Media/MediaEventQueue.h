// The event queue behind an IMFMediaEventGenerator: producers queue events
// from any thread; GetEvent blocks until one is queued or the queue is shut
// down. Thread-safe: one mutex and condition variable.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "Platform/Media/MediaEvent.h"

class MediaEventQueue {
public:
    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event);
    HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value);
    // Drops the events nobody has taken yet.
    void Clear();
    // Wakes every waiter with MF_E_SHUTDOWN; later calls fail the same way.
    void Shutdown();

private:
    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<ComPtr<IMFMediaEvent>> events_;
    bool shutdown_ = false;
};
