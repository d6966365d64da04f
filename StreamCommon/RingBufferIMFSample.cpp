#include "StreamCommon/RingBufferIMFSample.h"

RingBufferIMFSample::RingBufferIMFSample(uint32_t count) : RingBuffer<IMFSample>(count) {}

RingBufferIMFSample::~RingBufferIMFSample() {
    std::lock_guard lock(mutex);
    // Owned samples sit in their slots whether queued or not, so the whole array is released,
    // regardless of the indices.
    if (!externalSamples) {
        for (auto& slot : elements) {
            if (slot) slot->Release();
            slot = nullptr;
        }
        return;
    }
    // Pushed samples still queued: give up the ring's references on them.
    while (state != Empty) {
        if (elements[readIndex]) elements[readIndex]->Release();
        elements[readIndex] = nullptr;
        ConsumeLocked();
    }
}

bool RingBufferIMFSample::Push(IMFSample* item) {
    {
        std::lock_guard lock(mutex);
        if (state == Full || !externalSamples || item == nullptr) return false;
        elements[writeIndex] = item;
        item->AddRef();
        CommitLocked();
    }
    dataEvent.Set();
    return true;
}

void RingBufferIMFSample::ReleaseWriteBuffer() {
    {
        std::lock_guard lock(mutex);
        CommitLocked();
    }
    dataEvent.Set();
}

void RingBufferIMFSample::ReleaseReadBuffer() {
    std::lock_guard lock(mutex);
    if (state == Empty) return;
    // A pointer from AcquireReadBuffer may dangle after this release, so a consumer that needs the
    // sample longer must take its own reference first.
    if (externalSamples && elements[readIndex]) {
        elements[readIndex]->Release();
        elements[readIndex] = nullptr;
    }
    ConsumeLocked();
}

bool RingBufferIMFSample::CreateSamples(uint32_t bufferSize) {
    // Samples gather here first, so a failure half-way frees them through ComPtr and leaves the
    // ring untouched.
    std::vector<ComPtr<IMFSample>> created;
    for (uint32_t slot = 0; slot < capacity; ++slot) {
        ComPtr<IMFSample> sample;
        HRESULT hr = MFCreateSample(sample.ReleaseAndGetAddressOf());
        if (FAILED(hr)) {
            NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to create IMFSample", hr), "RingBufferIMFSample::CreateSamples");
            return false;
        }
        ComPtr<IMFMediaBuffer> buffer;
        hr = MFCreateMemoryBuffer(bufferSize, buffer.ReleaseAndGetAddressOf());
        if (FAILED(hr)) {
            NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to create memory buffer", hr),
                          "RingBufferIMFSample::CreateSamples");
            return false;
        }
        hr = sample->AddBuffer(buffer.Get());
        if (FAILED(hr)) {
            NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to add sample to buffer", hr),
                          "RingBufferIMFSample::CreateSamples");
            return false;
        }
        created.push_back(std::move(sample));
    }
    std::lock_guard lock(mutex);
    // Detach hands each reference to its slot without a release; the destructor gives it back.
    for (uint32_t slot = 0; slot < capacity; ++slot) elements[slot] = created[slot].Detach();
    externalSamples = false;
    return true;
}
