/*
 * Supplies a capture device with pooled memory and turns the outcome of each read into a sample.
 * Lend may be called during a read and remembers the sample it lent; Deliver follows the read,
 * lets Wrap choose between that sample and a view of the device's own memory, then clears the lent
 * state for the next read.
 */
#include "Platform/Devices/CaptureSamples.h"

#include <limits>

#include "Platform/Devices/LeasedFrameBuffer.h"

CaptureSamples::CaptureSamples(size_t poolCapacity) : poolCapacity_(poolCapacity), lent_(poolCapacity) {}

uint8_t* CaptureSamples::Lend(size_t bytes) {
    // Media buffers measure their length in a DWORD, so a larger size would be cut short by the
    // cast below.
    if (bytes > std::numeric_limits<DWORD>::max()) {
        lendStatus_ = E_OUTOFMEMORY;
        return nullptr;
    }
    BYTE* data = nullptr;
    lendStatus_ = lent_.Get(static_cast<DWORD>(bytes), &lentSample_, &lentBuffer_);
    if (SUCCEEDED(lendStatus_)) lendStatus_ = lentBuffer_->Lock(&data, nullptr, nullptr);
    if (FAILED(lendStatus_)) return nullptr;
    lentBuffer_->Unlock();  // pool memory stays where it is
    return data;
}

HRESULT CaptureSamples::Deliver(CaptureResult& result, HRESULT lost, CapturedSample* out) {
    out->sample.Reset();
    HRESULT hr = S_OK;
    switch (result.status) {
        case CaptureStatus::Frame: hr = Wrap(result.frame, &out->sample); break;
        case CaptureStatus::Timeout: break;
        case CaptureStatus::Lost: hr = lost; break;
        // A failed Lend is the more exact reason for the device's error, so its status goes before
        // the general E_FAIL.
        case CaptureStatus::Error: hr = FAILED(lendStatus_) ? lendStatus_ : E_FAIL; break;
    }
    // The pool sees the lent sample as free again once downstream let go.
    lentSample_.Reset();
    lentBuffer_.Reset();
    // Otherwise a failed Lend would colour an error of a later read.
    lendStatus_ = S_OK;
    // Wrap can fail after it has set the sample, so it is reset here and a failure never comes
    // with one.
    if (FAILED(hr) || !out->sample) {
        out->sample.Reset();
        return hr;
    }
    out->timestamp = result.frame.time;
    out->sample->SetSampleTime(result.frame.time);
    if (result.frame.duration > 0) out->sample->SetSampleDuration(result.frame.duration);
    return S_OK;
}

HRESULT CaptureSamples::Wrap(CaptureFrame& frame, ComPtr<IMFSample>* sample) {
    if (!frame.lease) {
        // Without a lease the frame has to be in the lent buffer.
        if (!lentBuffer_) return E_UNEXPECTED;  // the frame lies in no memory we lent
        *sample = lentSample_;
        return lentBuffer_->SetCurrentLength(static_cast<DWORD>(frame.length));
    }
    // This memory need not go back per frame, so views can be reused. A lease that gives back gets
    // a view of its own below, which ends with the frame.
    if (!frame.lease.GivesBack()) {
        if (!views_) {
            views_.emplace(poolCapacity_, [](DWORD, IMFMediaBuffer** buffer) {
                *buffer = new LeasedFrameBuffer();
                return S_OK;
            });
        }
        ComPtr<IMFMediaBuffer> buffer;
        // The size is 0 because a view has no memory of its own; the factory above ignores it too.
        const HRESULT hr = views_->Get(0, sample, &buffer);
        // The pool made every buffer it holds as a leased view.
        if (SUCCEEDED(hr)) static_cast<LeasedFrameBuffer*>(buffer.Get())->Show(frame);
        return hr;
    }
    const auto buffer = MakeComObject<LeasedFrameBuffer>(frame);
    HRESULT hr = MFCreateSample(sample->ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = (*sample)->AddBuffer(buffer.Get());
    return hr;
}
