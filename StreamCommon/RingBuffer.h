// Fixed-capacity ring of item pointers between one producer thread and one
// consumer thread. Commits and consumes update indices, state and both events
// under one mutex; waits happen outside it. A commit signals the reader only
// once the mutex is free, so the woken reader does not block on it at once (a
// second sleep and wake-up per item). A full ring refuses Push.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Threading/Event.h"

enum RingBufferState : int32_t {
    Empty = 0,
    Partial = 1,
    Full = 2,
};

template <class T>
class RingBuffer {
public:
    explicit RingBuffer(uint32_t count)
        : elements(count, nullptr), capacity(count), dataEvent(true, false), spaceEvent(true, false) {}
    virtual ~RingBuffer() = default;
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    virtual bool Push(T* item) {
        {
            std::lock_guard lock(mutex);
            if (state == Full) return false;
            elements[writeIndex] = item;
            CommitLocked();
        }
        dataEvent.Set();
        return true;
    }

    // The slot to fill, or null after timeoutMs (with *timedOut true) while full.
    virtual T* AcquireWriteBuffer(uint32_t timeoutMs, bool* timedOut) {
        *timedOut = false;
        // The first look at the state takes no lock, so a ring with room costs no wait; the state
        // is tested again under the mutex below before the slot is read.
        if (state == Full) {
            const WaitResult result = spaceEvent.Wait(timeoutMs);
            if (result == WaitResult::TimedOut) {
                *timedOut = true;
                return nullptr;
            }
            if (result != WaitResult::Signalled) return nullptr;
        }
        std::lock_guard lock(mutex);
        // Acquiring does not advance writeIndex, so a second call without a commit returns the
        // same slot. A slot that holds no pointer also gives null, so a caller that has not filled
        // the slots must ask IsFull to tell the two cases apart.
        return state == Full ? nullptr : elements[writeIndex];
    }

    virtual void ReleaseWriteBuffer() {
        {
            std::lock_guard lock(mutex);
            CommitLocked();
        }
        dataEvent.Set();
    }

    virtual void ReleaseReadBuffer() {
        std::lock_guard lock(mutex);
        ConsumeLocked();
    }

    // Both answers are snapshots without the lock; the other thread may change the state right
    // after.
    virtual bool IsEmpty() { return state == Empty; }
    virtual bool IsFull() { return state == Full; }

    virtual void Clear() {
        int cleared = 0;
        // Each pass goes through the virtual ReleaseReadBuffer so that a derived class can drop
        // its references. That call locks the mutex itself, and std::mutex is not recursive, so
        // the lock below is taken after the loop.
        while (state != Empty) {
            ReleaseReadBuffer();
            ++cleared;
        }
        NUV_LOG_DEBUG(stringf("Cleared %i samples.", cleared), ClearFunctionName());
        std::lock_guard lock(mutex);
        readIndex = 0;
        writeIndex = 0;
        state = Empty;
    }

    // The oldest item (it stays in the ring until ReleaseReadBuffer), or null
    // after timeoutMs (with *timedOut true) while empty.
    T* AcquireReadBuffer(uint32_t timeoutMs, bool* timedOut) {
        *timedOut = false;
        for (;;) {
            if (state == Empty) {
                const WaitResult result = dataEvent.Wait(timeoutMs);
                if (result == WaitResult::TimedOut) {
                    *timedOut = true;
                    return nullptr;
                }
                if (result == WaitResult::Abandoned) {
                    NUV_LOG_ERROR("Read event object was not released", AcquireReadFunctionName());
                    return nullptr;
                }
                if (result == WaitResult::Failed) {
                    NUV_LOG_ERROR(stringf("Failed to wait for read event object: %s", std::to_string(errno).c_str()),
                                  AcquireReadFunctionName());
                    return nullptr;
                }
            }
            std::lock_guard lock(mutex);
            if (state != Empty) return elements[readIndex];
            // Signalled by a commit whose item was read already: wait again.
            dataEvent.Reset();
        }
    }

    uint32_t GetCapacity() const { return capacity; }

protected:
    // The caller sets dataEvent once it has let go of the mutex.
    void CommitLocked() {
        writeIndex = (writeIndex + 1) % capacity;
        if (writeIndex == readIndex) {
            state = Full;
            spaceEvent.Reset();
        } else {
            state = Partial;
        }
    }

    void ConsumeLocked() {
        if (state == Empty) return;  // nothing to consume: indices must not pass the writer
        readIndex = (readIndex + 1) % capacity;
        // Here equal indices mean the reader has caught up: with readIndex 1 and writeIndex 2, one
        // consume makes both 2 and the ring is empty.
        if (readIndex == writeIndex) {
            state = Empty;
            dataEvent.Reset();
        } else {
            state = Partial;
        }
        spaceEvent.Set();
    }

    virtual const char* AcquireReadFunctionName() const { return "RingBuffer::AcquireReadBuffer"; }
    virtual const char* ClearFunctionName() const { return "RingBuffer::Clear"; }

    // Needed beside the indices, which are equal both when the ring is empty and when it is full.
    // Written under the mutex, but atomic because the waits and IsEmpty read it without.
    std::atomic<RingBufferState> state{Empty};
    std::vector<T*> elements;
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    const uint32_t capacity;
    // Set by each commit and reset when the last item is consumed.
    Event dataEvent;
    // Set by each consume and reset when a commit fills the ring. It starts unset, which is
    // harmless because a writer waits on it only while the state is Full.
    Event spaceEvent;
    std::mutex mutex;
};
