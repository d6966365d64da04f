// The camera source reader's callback: receives each read completion on the
// platform's reader thread, stamps the frame and queues the reader's sample
// itself (by reference) into the camera ring buffer. With a requester
// installed and requests on, it asks for the next frame itself, so the
// camera runner's thread sleeps while frames flow and is woken only by a
// failure, the end of the stream or a completion it must re-request.
// Threads: OnReadSample runs on the reader's thread; Wait, SetRequesting,
// Attach and Detach on the runner's thread. `lock` guards endOfStream,
// status, the request flags, the attached pointers and the in-flight flag;
// it is never held while the ring buffer, the metrics, the event or the
// requester are called.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "Platform/Media/SourceReader.h"
#include "Platform/Threading/Event.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamServer/pipeline/CameraFrameDecimator.h"

class CameraCallback final : public ComBase<IMFSourceReaderCallback> {
public:
    CameraCallback(Event* sampleEvent, RingBufferIMFSample* cameraSampleRingBuffer);

    HRESULT OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags, LONGLONG timestamp,
                         IMFSample* sample) override;
    HRESULT OnFlush(DWORD streamIndex) override;
    HRESULT OnEvent(DWORD streamIndex, IMFMediaEvent* event) override;

    // E_PENDING when no completion arrives within timeoutMs, otherwise the
    // status of the completion taken.
    HRESULT Wait(uint32_t timeoutMs, bool* endOfStream);
    void NotifyError(HRESULT hr);

    // Asks the reader for one frame (S_OK), declines (S_FALSE: pausing or
    // stopping, which wakes the runner) or fails; set before the first SetRequesting.
    void SetRequester(std::function<HRESULT()> requester) { requestNext = std::move(requester); }
    // On: keeps one read outstanding, asking now when none is (its result
    // is returned). Off: the outstanding read completes and no next is asked.
    HRESULT SetRequesting(bool on);

    // After Detach returns no completion touches the event or the ring buffer
    // any more (a late one is dropped); Attach undoes it for the next run.
    void Detach();
    void Attach();
    // Frames beyond fps are left out (0: none); before the first read.
    void SetFrameRate(uint32_t fps) { decimator = CameraFrameDecimator(fps); }

private:
    ~CameraCallback() override = default;
    void QueueSample(RingBufferIMFSample* ring, LONGLONG timestamp, IMFSample* sample);
    // True when the next frame was asked for, so the runner need not wake.
    bool RequestAgain(HRESULT completion, bool ended);

    std::mutex lock;
    std::condition_variable idle;
    Event* const sampleEvent;
    RingBufferIMFSample* const cameraSampleRingBuffer;
    bool endOfStream = false;
    HRESULT status = S_OK;
    bool attached = true;
    bool inCallback = false;
    std::function<HRESULT()> requestNext;
    bool requesting = false;
    bool outstanding = false;
    CameraFrameDecimator decimator;  // the reader's thread, once reads run
};
