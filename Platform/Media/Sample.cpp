/*
 * Keeps the flags, times and ordered buffer list under one mutex, so each call is atomic but a
 * sequence of calls is not. Buffers are held by reference, and the mutex guards the list, not the
 * bytes inside them.
 */
#include "Platform/Media/Sample.h"

#include <cstring>
#include <new>

HRESULT Sample::GetSampleFlags(DWORD* flags) {
    if (flags == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *flags = flags_;
    return S_OK;
}

HRESULT Sample::SetSampleFlags(DWORD flags) {
    std::lock_guard lock(mutex_);
    flags_ = flags;
    return S_OK;
}

HRESULT Sample::GetSampleTime(LONGLONG* time) {
    if (time == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    // A separate flag marks an unset time because 0 is a valid timestamp; *time is left untouched
    // here.
    if (!timeSet_) return MF_E_NO_SAMPLE_TIMESTAMP;
    *time = time_;
    return S_OK;
}

HRESULT Sample::SetSampleTime(LONGLONG time) {
    std::lock_guard lock(mutex_);
    time_ = time;
    timeSet_ = true;
    return S_OK;
}

HRESULT Sample::GetSampleDuration(LONGLONG* duration) {
    if (duration == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (!durationSet_) return MF_E_NO_SAMPLE_DURATION;
    *duration = duration_;
    return S_OK;
}

HRESULT Sample::SetSampleDuration(LONGLONG duration) {
    std::lock_guard lock(mutex_);
    duration_ = duration;
    durationSet_ = true;
    return S_OK;
}

HRESULT Sample::GetBufferCount(DWORD* count) {
    if (count == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *count = static_cast<DWORD>(buffers_.size());
    return S_OK;
}

HRESULT Sample::GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) {
    if (buffer == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (index >= buffers_.size()) return E_INVALIDARG;
    // The caller's reference is taken under the lock, so a concurrent removal can't free the
    // buffer first.
    return CopyToOut(buffers_[index], buffer);
}

HRESULT Sample::ConvertToContiguousBuffer(IMFMediaBuffer** buffer) {
    if (buffer == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (buffers_.empty()) return E_UNEXPECTED;
    if (buffers_.size() == 1) return CopyToOut(buffers_[0], buffer);

    // Summed here because GetTotalLength would lock the non-recursive mutex again. Lengths of 100
    // and 50 give 150, and the copies land at offsets 0 and 100.
    DWORD total = 0;
    for (auto& b : buffers_) {
        DWORD length = 0;
        b->GetCurrentLength(&length);
        total += length;
    }
    // Attach adopts the initial reference; the plain ComPtr constructor would add a second and
    // leak the buffer.
    auto joined = ComPtr<IMFMediaBuffer>::Attach(new (std::nothrow) MemoryBuffer(total));
    if (!joined) return E_OUTOFMEMORY;
    BYTE* target = nullptr;
    joined->Lock(&target, nullptr, nullptr);
    DWORD offset = 0;
    for (auto& b : buffers_) {
        BYTE* source = nullptr;
        DWORD length = 0;
        if (FAILED(b->Lock(&source, nullptr, &length))) return E_FAIL;
        std::memcpy(target + offset, source, length);
        b->Unlock();
        offset += length;
    }
    joined->Unlock();
    // A new MemoryBuffer starts with current length 0, so without this the joined data would look
    // empty.
    joined->SetCurrentLength(total);
    // The list changes only after every copy has succeeded, so an earlier failure leaves the
    // sample's buffers in place.
    buffers_.clear();
    buffers_.push_back(joined);
    return CopyToOut(joined, buffer);
}

HRESULT Sample::AddBuffer(IMFMediaBuffer* buffer) {
    if (buffer == nullptr) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // Takes the sample's own reference; the caller keeps its own.
    buffers_.emplace_back(buffer);
    return S_OK;
}

HRESULT Sample::RemoveBufferByIndex(DWORD index) {
    std::lock_guard lock(mutex_);
    if (index >= buffers_.size()) return E_INVALIDARG;
    // Later buffers move down one index, so remove several from the highest index first.
    buffers_.erase(buffers_.begin() + index);
    return S_OK;
}

HRESULT Sample::RemoveAllBuffers() {
    std::lock_guard lock(mutex_);
    buffers_.clear();
    return S_OK;
}

HRESULT Sample::GetTotalLength(DWORD* length) {
    if (length == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    DWORD total = 0;
    for (auto& b : buffers_) {
        DWORD current = 0;
        b->GetCurrentLength(&current);
        total += current;
    }
    *length = total;
    return S_OK;
}

HRESULT MFCreateSample(IMFSample** sample) {
    if (sample == nullptr) return E_POINTER;
    *sample = new (std::nothrow) Sample();
    return *sample ? S_OK : E_OUTOFMEMORY;
}
