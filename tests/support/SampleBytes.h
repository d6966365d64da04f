// The bytes of a media sample, copied out of its buffers; empty when the
// sample has none to give.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Media/Sample.h"

inline std::vector<uint8_t> SampleBytes(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(buffer.GetAddressOf()))) return {};
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length))) return {};
    std::vector<uint8_t> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}
