#include "StreamServer/pipeline/CameraCallback.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/pipeline/MetricsEvaluator.h"

CameraCallback::CameraCallback(Event* sampleEvent, RingBufferIMFSample* cameraSampleRingBuffer)
    : sampleEvent(sampleEvent), cameraSampleRingBuffer(cameraSampleRingBuffer) {}

HRESULT CameraCallback::OnReadSample(HRESULT hrStatus, DWORD /*streamIndex*/, DWORD streamFlags, LONGLONG timestamp,
                                     IMFSample* sample) {
    {
        std::unique_lock guard(lock);
        idle.wait(guard, [this] { return !inCallback; });
        if (!attached) return S_OK;  // the runner is gone or stopped: drop the frame
        inCallback = true;
    }
    if (FAILED(hrStatus)) {
        NotifyError(hrStatus);
    } else if (sample != nullptr && decimator.Keep(timestamp)) {
        if (decimator.Interval() != 0) sample->SetSampleDuration(decimator.Interval());
        QueueSample(cameraSampleRingBuffer, timestamp, sample);
    }
    const bool ended = (streamFlags & MF_SOURCE_READERF_ENDOFSTREAM) != 0;
    if (ended) {
        NUV_LOG_DEBUG("Camera End-of-stream received", "CameraCallback::OnReadSample");
    }
    {
        std::lock_guard guard(lock);
        if (ended) endOfStream = true;
        status = hrStatus;
        outstanding = false;
    }
    if (!RequestAgain(hrStatus, ended)) sampleEvent->Set();
    {
        std::lock_guard guard(lock);
        inCallback = false;
    }
    idle.notify_all();
    return S_OK;
}

void CameraCallback::QueueSample(RingBufferIMFSample* ring, LONGLONG timestamp, IMFSample* sample) {
    if (FAILED(sample->SetSampleTime(timestamp))) {
        NUV_LOG_ERROR("Failed to set the sample time", "CameraCallback::OnReadSample");
        return;
    }
    MetricsEvaluator* metrics = MetricsEvaluator::GetInstance();
    if (ring->Push(sample)) {
        metrics->StartFrame(timestamp);
    } else {
        metrics->AddCameraDiscard();
    }
}

bool CameraCallback::RequestAgain(HRESULT completion, bool ended) {
    {
        std::lock_guard guard(lock);
        if (!requestNext || !requesting || FAILED(completion) || ended) return false;
        outstanding = true;
    }
    const HRESULT hr = requestNext();
    if (hr == S_OK) return true;
    // Not asked (S_FALSE: the runner is pausing or stopping) or refused: the
    // runner wakes to act on it, and reports a refusal.
    std::lock_guard guard(lock);
    outstanding = false;
    if (FAILED(hr)) status = hr;
    return false;
}

HRESULT CameraCallback::SetRequesting(bool on) {
    {
        std::lock_guard guard(lock);
        requesting = on;
        if (!on || outstanding || !requestNext) return S_OK;
        outstanding = true;
    }
    const HRESULT hr = requestNext();
    if (hr != S_OK) {
        std::lock_guard guard(lock);
        outstanding = false;
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CameraCallback::OnFlush(DWORD /*streamIndex*/) {
    // The reader dropped the request: none is outstanding any more, so the
    // next SetRequesting(true) asks again.
    std::lock_guard guard(lock);
    outstanding = false;
    return S_OK;
}

HRESULT CameraCallback::OnEvent(DWORD /*streamIndex*/, IMFMediaEvent* /*event*/) { return S_OK; }

HRESULT CameraCallback::Wait(uint32_t timeoutMs, bool* outEndOfStream) {
    *outEndOfStream = false;
    const WaitResult result = sampleEvent->Wait(timeoutMs);
    if (result == WaitResult::TimedOut) return E_PENDING;
    if (result != WaitResult::Signalled) return E_FAIL;
    std::lock_guard guard(lock);
    *outEndOfStream = endOfStream;
    return status;
}

void CameraCallback::NotifyError(HRESULT hr) {
    NUV_LOG_DEBUG(stringf("Camera callback - Source Reader error: 0x%X", static_cast<unsigned>(hr)),
                  "CameraCallback::NotifyError");
}

void CameraCallback::Detach() {
    std::unique_lock guard(lock);
    attached = false;
    idle.wait(guard, [this] { return !inCallback; });
}

void CameraCallback::Attach() {
    std::lock_guard guard(lock);
    attached = true;
    endOfStream = false;
    status = S_OK;
    requesting = false;
    outstanding = false;
}
