// Memory the reader of a capture device lends it for one frame or PCM chunk
// that the device writes itself (a rendered picture, a chunk read from
// ALSA), so that the reader can reuse it once every holder let go.
#pragma once

#include <cstddef>
#include <cstdint>

class CaptureMemory {
public:
    virtual ~CaptureMemory() = default;

    // At least `bytes` of writable memory for the frame of the Read in
    // progress, valid until that Read returns; null when there is none. A
    // device asks at most once per Read.
    virtual uint8_t* Lend(size_t bytes) = 0;
};
