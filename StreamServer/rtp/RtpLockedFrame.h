// The locked, contiguous data of one encoded media sample and its time, as
// both RTP senders read them: sample time, contiguous buffer, lock. Failures
// are logged with the owner's function name; the destructor unlocks and
// releases whatever was obtained. Lives on the sender's thread.
#pragma once

#include <cstdint>

#include "Platform/Media/Sample.h"

class RtpLockedFrame {
public:
    RtpLockedFrame(IMFSample* sample, const char* function);
    ~RtpLockedFrame();
    RtpLockedFrame(const RtpLockedFrame&) = delete;
    RtpLockedFrame& operator=(const RtpLockedFrame&) = delete;

    // False when any step failed (already logged): the frame is to be dropped.
    bool IsLocked() const { return data != nullptr; }
    int64_t GetSampleTime() const { return sampleTime; }
    const uint8_t* GetData() const { return data; }
    uint32_t GetLength() const { return length; }

private:
    const char* const function;
    ComPtr<IMFMediaBuffer> buffer;
    int64_t sampleTime = 0;
    BYTE* data = nullptr;
    DWORD length = 0;
};
