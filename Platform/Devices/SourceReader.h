// The source reader over one capture source (MFCreateSourceReaderFromMediaSource).
// Synchronous: ReadSample runs on the caller's thread and returns within
// about 100 ms, with a sample or with MF_SOURCE_READERF_STREAMTICK and none.
// Asynchronous: ReadSample queues a request that the reader's own worker
// thread completes through IMFSourceReaderCallback::OnReadSample. The last
// Release stops and joins that thread: no callback runs after it returns
// (when it happens inside the callback itself, the thread finishes that
// call and ends without another). Microphone types the device lacks are
// converted (PcmConverter). Flush stops the device, so nothing it captured
// before reaches a later read. Any thread may call; one mutex guards the
// state shared with the worker, another the device (taken first when both are).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Devices/CaptureSource.h"
#include "Platform/Native/PcmConverter.h"

class SourceReader final : public ComBase<IMFSourceReader> {
public:
    // How long one read waits for the device before it reports a tick.
    static constexpr int kReadTimeoutMs = 100;

    SourceReader(ComPtr<ICaptureSource> source, ComPtr<IMFSourceReaderCallback> callback);

    HRESULT GetStreamSelection(DWORD streamIndex, BOOL* selected) override;
    HRESULT SetStreamSelection(DWORD streamIndex, BOOL selected) override;
    HRESULT GetNativeMediaType(DWORD streamIndex, DWORD typeIndex, IMFMediaType** type) override;
    HRESULT GetCurrentMediaType(DWORD streamIndex, IMFMediaType** type) override;
    HRESULT SetCurrentMediaType(DWORD streamIndex, DWORD* reserved, IMFMediaType* type) override;
    HRESULT ReadSample(DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex, DWORD* streamFlags,
                       LONGLONG* timestamp, IMFSample** sample) override;
    HRESULT Flush(DWORD streamIndex) override;

private:
    ~SourceReader() override;

    // What the worker thread shares with the reader; it outlives the reader
    // when the last Release comes from inside the callback.
    struct State {
        ComPtr<ICaptureSource> source;
        ComPtr<IMFSourceReaderCallback> callback;
        std::mutex deviceMutex;  // the device, currentType and converter
        ComPtr<IMFMediaType> currentType;
        std::unique_ptr<PcmConverter> converter;
        std::mutex mutex;  // pending, stopping, failure
        std::condition_variable wake;
        unsigned pending = 0;
        bool stopping = false;
        HRESULT failure = S_OK;
    };
    struct ReadResult {
        HRESULT status = S_OK;
        DWORD flags = 0;
        LONGLONG timestamp = 0;
        ComPtr<IMFSample> sample;
    };

    HRESULT CheckStream(DWORD streamIndex);
    HRESULT SetConvertedType(CaptureDevice* device, IMFMediaType* type);
    // flushed: given by the worker, which reads only while a request is
    // pending; set when none is (nothing read).
    static ReadResult ReadOnce(State& state, bool* flushed = nullptr);
    static void WorkerLoop(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread worker_;
    bool isVideo_ = false;
};
