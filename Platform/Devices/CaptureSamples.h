// Turns what a native capture device reads into samples for the source
// reader. It lends the device memory from a pool of samples for the frames
// the device writes itself, and wraps frames that stay in the device's memory
// in leased view buffers: pooled ones while the device only has to stay
// alive (a mapped clip), a fresh one per frame when the device wants its
// buffer back as soon as the frame is released (V4L2's queue). So a steady
// capture allocates nothing per frame beyond that view. Reader's thread.
#pragma once

#include <optional>

#include "Platform/Devices/CaptureDevice.h"
#include "Platform/Devices/SamplePool.h"
#include "Platform/Native/CaptureFrame.h"
#include "Platform/Native/CaptureMemory.h"

class CaptureSamples final : public CaptureMemory {
public:
    // poolCapacity: frames held downstream (rings, encoder) plus the one being read.
    explicit CaptureSamples(size_t poolCapacity);

    uint8_t* Lend(size_t bytes) override;
    // The outcome of one read as the capture device reports it: S_OK with the
    // frame's sample stamped with its time (and duration, when known), S_OK
    // without a sample on a time-out, `lost` when the device failed or left,
    // E_FAIL when it could not produce the frame.
    HRESULT Deliver(CaptureResult& result, HRESULT lost, CapturedSample* out);

private:
    HRESULT Wrap(CaptureFrame& frame, ComPtr<IMFSample>* sample);

    const size_t poolCapacity_;
    SamplePool lent_;
    std::optional<SamplePool> views_;  // made for the first such frame: microphones never need it
    ComPtr<IMFSample> lentSample_;     // lent during the read in progress
    ComPtr<IMFMediaBuffer> lentBuffer_;
    HRESULT lendStatus_ = S_OK;
};
