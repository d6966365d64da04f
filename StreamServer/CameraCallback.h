// The camera source reader's callback: receives each read completion on the
// platform's reader thread, stamps the frame and queues the reader's sample
// itself (by reference) into the camera ring buffer.
// Threads: OnReadSample runs on the reader's thread; Wait on the camera
// runner's thread; Attach/Detach on the runner's thread. `lock` guards
// endOfStream, status, the attached pointers and the in-flight flag; it is
// never held while the ring buffer, the metrics or the event are called.
#pragma once

#include <condition_variable>
#include <mutex>

#include "Platform/Media/SourceReader.h"
#include "Platform/Threading/Event.h"
#include "StreamCommon/RingBufferIMFSample.h"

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

    // After Detach returns no completion touches the event or the ring buffer
    // any more (a late one is dropped); Attach undoes it for the next run.
    void Detach();
    void Attach();

private:
    ~CameraCallback() override = default;
    void QueueSample(RingBufferIMFSample* ring, LONGLONG timestamp, IMFSample* sample);

    std::mutex lock;
    std::condition_variable idle;
    Event* const sampleEvent;
    RingBufferIMFSample* const cameraSampleRingBuffer;
    bool endOfStream = false;
    HRESULT status = S_OK;
    bool attached = true;
    bool inCallback = false;
};
