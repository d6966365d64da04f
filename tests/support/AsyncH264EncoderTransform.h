// The event-driven H.264 encoder: refuses use until MF_TRANSFORM_ASYNC_UNLOCK
// is set, asks for input with METransformNeedInput, encodes on its own worker
// thread (libx264), announces each picture with METransformHaveOutput and
// hands it out in a sample it allocates. Its first output is reported as a
// format change, after which GetOutputAvailableType carries the sequence
// header. Threads: callers on any thread (mutex_ guards the encoder state,
// workMutex_ the work queue, taken in that order); the worker thread encodes
// under mutex_.
#pragma once

#include <condition_variable>
#include <deque>
#include <thread>

#include "Platform/Codecs/H264TransformCommon.h"
#include "tests/support/MediaEventQueue.h"

inline constexpr CLSID CLSID_AsyncH264EncoderMFT{
    0x4BE8D3C0, 0x0515, 0x4A37, {0xAD, 0x55, 0xE4, 0xBA, 0xE1, 0x9A, 0xF4, 0x71}};

class AsyncH264EncoderTransform final : public H264TransformCommon<IMFMediaEventGenerator> {
public:
    static HRESULT Create(IMFTransform** transform);

    AsyncH264EncoderTransform();
    ~AsyncH264EncoderTransform() override;

    HRESULT GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) override;
    HRESULT SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) override;
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    // Only after METransformNeedInput: MF_E_NOTACCEPTING otherwise.
    HRESULT ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) override;
    // The sample is the encoder's (pSample must be null); the caller owns the reference.
    HRESULT ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                          DWORD* status) override;

    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override { return events_.GetEvent(flags, event); }
    HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value) override {
        return events_.QueueEvent(type, extendedType, status, value);
    }

protected:
    HRESULT CheckUsable() override;

private:
    struct Work {
        ComPtr<IMFSample> sample;  // null: drain
        uint64_t generation = 0;
    };

    void WorkerLoop();
    void EncodeOnWorker(const Work& work);
    void RequestInputLocked();
    void PostWork(Work work);
    void Flush();

    // Guarded by mutex_.
    std::deque<EncodedFrame> outputs_;
    std::vector<EncodedFrame> encoded_;
    int inputRequests_ = 0;  // METransformNeedInput sent and not yet answered
    bool streaming_ = false;
    bool formatChangeReported_ = false;
    uint64_t generation_ = 0;  // bumped by a flush; older work is dropped
    ComPtr<IUnknown> deviceManager_;

    // Guarded by workMutex_.
    std::mutex workMutex_;
    std::condition_variable workChanged_;
    std::deque<Work> work_;
    bool stopWorker_ = false;

    MediaEventQueue events_;
    std::thread worker_;
};

// Registers the asynchronous encoder in-process (it is not listed by the
// platform without a hardware encoder); flags as for MFTRegisterLocal.
HRESULT RegisterAsyncH264EncoderForTesting(UINT32 flags = MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE);
