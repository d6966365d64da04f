/*
 * Passes events first in, first out from QueueEvent to GetEvent; once Shutdown sets its flag,
 * which nothing clears, both fail with MF_E_SHUTDOWN.
 */
#include "Platform/Media/MediaEventQueue.h"

HRESULT MediaEventQueue::GetEvent(DWORD flags, IMFMediaEvent** event) {
    if (event == nullptr) return E_POINTER;
    *event = nullptr;
    std::unique_lock lock(mutex_);
    // Testing shutdown_ too lets Shutdown end a wait on an empty queue.
    if (!(flags & MF_EVENT_FLAG_NO_WAIT)) queued_.wait(lock, [this] { return shutdown_ || !events_.empty(); });
    if (shutdown_) return MF_E_SHUTDOWN;
    if (events_.empty()) return MF_E_NO_EVENTS_AVAILABLE;
    *event = events_.front().Detach();
    // Detach left this entry null, so popping releases nothing and the caller owns the reference.
    events_.pop_front();
    return S_OK;
}

HRESULT MediaEventQueue::QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                    const PROPVARIANT* value) {
    ComPtr<IMFMediaEvent> event;
    // Created before locking, so the mutex covers only the check and the push.
    const HRESULT hr = MFCreateMediaEvent(type, extendedType, status, value, event.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    {
        std::lock_guard lock(mutex_);
        if (shutdown_) return MF_E_SHUTDOWN;
        events_.push_back(std::move(event));
    }
    queued_.notify_one();
    return S_OK;
}

void MediaEventQueue::Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

void MediaEventQueue::Shutdown() {
    {
        std::lock_guard lock(mutex_);
        shutdown_ = true;
        events_.clear();
    }
    queued_.notify_all();
}
