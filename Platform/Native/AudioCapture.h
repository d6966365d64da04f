// A microphone as plain C++: its formats, the chosen one, and a bounded wait
// for the next chunk of interleaved PCM. Lives on the thread that reads it;
// Stop may come from the owner's thread while no Read runs, and a device is
// read again after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Platform/Native/CaptureFrame.h"
#include "Platform/Native/CaptureMemory.h"

// One format a microphone offers: interleaved signed little-endian PCM.
struct AudioCaptureFormat {
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 16;
};

class AudioCapture {
public:
    virtual ~AudioCapture() = default;

    virtual const std::vector<AudioCaptureFormat>& Formats() const = 0;
    // Captures format `index` from the next Read on; false for no such format.
    virtual bool Select(size_t index) = 0;
    // Waits up to timeoutMs for the next chunk, written into `memory`.
    virtual CaptureResult Read(int timeoutMs, CaptureMemory& memory) = 0;
    // Ends capturing.
    virtual void Stop() = 0;
};
