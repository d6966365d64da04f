// A few samples with one memory buffer each, handed out again once every
// other holder (rings, encoder, sender) has released them, so a steady
// capture allocates nothing per frame. Lives on the reader's thread; other
// threads only release their references to the samples it handed out.
#pragma once

#include <functional>
#include <vector>

#include "Platform/Media/MediaBuffer.h"
#include "Platform/Media/Sample.h"

class SamplePool {
public:
    // Makes the buffer of a new entry; plain memory by default.
    using BufferFactory = std::function<HRESULT(DWORD maxLength, IMFMediaBuffer** buffer)>;

    // At most capacity samples are kept; beyond that Get hands out fresh ones.
    explicit SamplePool(size_t capacity, BufferFactory factory = MFCreateMemoryBuffer)
        : capacity_(capacity), factory_(std::move(factory)) {
        entries_.reserve(capacity);
    }

    // A sample holding one buffer of at least maxLength bytes, its current
    // length 0, no attributes, no flags, time and duration 0, and referenced
    // by nobody else.
    HRESULT Get(DWORD maxLength, ComPtr<IMFSample>* sample, ComPtr<IMFMediaBuffer>* buffer);

private:
    struct Entry {
        ComPtr<IMFSample> sample;
        ComPtr<IMFMediaBuffer> buffer;
        DWORD maxLength = 0;
    };
    static bool IsIdle(const Entry& entry);
    HRESULT Create(DWORD maxLength, Entry* entry) const;
    static HRESULT Reset(Entry& entry);

    size_t capacity_;
    BufferFactory factory_;
    std::vector<Entry> entries_;
};
