#include "Platform/Devices/SamplePool.h"

namespace {
// The count a Release returns after a probing AddRef tells how many holders
// there are; acquire-release counting makes the last holder's writes visible.
ULONG Holders(IUnknown* object) {
    object->AddRef();
    return object->Release();
}
}  // namespace

// Only the pool holds the sample, and only the sample and the pool hold the
// buffer (an encoder may keep the buffer alone after the sample is gone).
bool SamplePool::IsIdle(const Entry& entry) {
    return Holders(entry.sample.Get()) == 1 && Holders(entry.buffer.Get()) == 2;
}

HRESULT SamplePool::Create(DWORD maxLength, Entry* entry) const {
    Entry created;
    HRESULT hr = MFCreateSample(created.sample.GetAddressOf());
    if (SUCCEEDED(hr)) hr = factory_(maxLength, created.buffer.GetAddressOf());
    if (SUCCEEDED(hr)) hr = created.sample->AddBuffer(created.buffer.Get());
    if (FAILED(hr)) return hr;
    created.maxLength = maxLength;
    *entry = std::move(created);
    return S_OK;
}

HRESULT SamplePool::Reset(Entry& entry) {
    HRESULT hr = entry.sample->DeleteAllItems();
    if (SUCCEEDED(hr)) hr = entry.sample->SetSampleFlags(0);
    if (SUCCEEDED(hr)) hr = entry.sample->SetSampleTime(0);
    if (SUCCEEDED(hr)) hr = entry.sample->SetSampleDuration(0);
    if (SUCCEEDED(hr)) hr = entry.buffer->SetCurrentLength(0);
    return hr;
}

HRESULT SamplePool::Get(DWORD maxLength, ComPtr<IMFSample>* sample, ComPtr<IMFMediaBuffer>* buffer) {
    Entry* chosen = nullptr;
    for (Entry& entry : entries_) {
        if (IsIdle(entry)) {
            chosen = &entry;
            break;
        }
    }
    Entry fresh;
    if (chosen != nullptr && chosen->maxLength < maxLength) {
        if (HRESULT hr = Create(maxLength, chosen); FAILED(hr)) return hr;  // the format grew
    } else if (chosen == nullptr) {
        if (HRESULT hr = Create(maxLength, &fresh); FAILED(hr)) return hr;
        if (entries_.size() < capacity_) {
            entries_.push_back(std::move(fresh));
            chosen = &entries_.back();
        } else {
            chosen = &fresh;
        }
    }
    if (HRESULT hr = Reset(*chosen); FAILED(hr)) return hr;
    *sample = chosen->sample;
    *buffer = chosen->buffer;
    return S_OK;
}
