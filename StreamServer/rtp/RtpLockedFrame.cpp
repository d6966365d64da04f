/*
 * Takes the sample time, the contiguous buffer and the lock in that order and stops at the first
 * failure. data is set last, so it stands for the whole chain: IsLocked and the destructor test
 * nothing else.
 */
#include "StreamServer/rtp/RtpLockedFrame.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

RtpLockedFrame::RtpLockedFrame(IMFSample* sample, const char* function) : function(function) {
    HRESULT hr = sample->GetSampleTime(&sampleTime);
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("Failed to get sample time for timestamp; hr = 0x%X", static_cast<unsigned>(hr)),
                      function);
        return;
    }
    hr = sample->ConvertToContiguousBuffer(buffer.ReleaseAndGetAddressOf());
    if (FAILED(hr) || !buffer) {
        NUV_LOG_ERROR(stringf("Failed to convert to coniguous buffer; hr = 0x%X", static_cast<unsigned>(hr)), function);
        buffer.Reset();
        return;
    }
    BYTE* locked = nullptr;
    hr = buffer->Lock(&locked, nullptr, &length);
    if (FAILED(hr) || locked == nullptr) {
        NUV_LOG_ERROR(stringf("Failed to lock sample buffer; hr = 0x%X", static_cast<unsigned>(hr)), function);
        // The destructor unlocks only when data is set, so a lock that succeeded without giving a
        // pointer must be undone here.
        if (SUCCEEDED(hr)) buffer->Unlock();
        length = 0;
        return;
    }
    data = locked;
}

RtpLockedFrame::~RtpLockedFrame() {
    if (data == nullptr) return;
    // buffer still holds its reference here; the ComPtr releases it after this body ends.
    const HRESULT hr = buffer->Unlock();
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("Failed to unlock video sample buffer; hr = 0x%X", static_cast<unsigned>(hr)), function);
    }
}
