// One capture device as the source reader drives it: its native formats, the
// chosen format, and a bounded wait for the next frame or PCM chunk.
// Lives on the thread that reads it (the caller of a synchronous reader, the
// worker thread of an asynchronous one); Stop may come from the owner's
// thread and must make a Read in progress return within its time-out.
#pragma once

#include <vector>

#include "Platform/Media/MediaType.h"
#include "Platform/Media/Sample.h"

// A device that failed or disappeared while open reports one of these.
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = MakeHresult(0x88890004u);

struct CapturedSample {
    ComPtr<IMFSample> sample;  // null: nothing arrived within the time-out
    LONGLONG timestamp = 0;    // 100-ns units since streaming started
};

class CaptureDevice {
public:
    virtual ~CaptureDevice() = default;

    virtual bool IsVideo() const = 0;
    // In the device's own order; the reader hands out copies.
    virtual const std::vector<ComPtr<IMFMediaType>>& NativeTypes() const = 0;
    // Streams native type `index` from the next Read on.
    virtual HRESULT SelectNativeType(size_t index) = 0;
    // Waits up to timeoutMs. S_OK with or without a sample; a failure status
    // when the device failed or disappeared (it stays failed).
    virtual HRESULT Read(int timeoutMs, CapturedSample* out) = 0;
    // Ends streaming; the device may be read again later.
    virtual void Stop() = 0;
};
