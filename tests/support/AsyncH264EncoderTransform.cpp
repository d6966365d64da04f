/*
 * Runs an H.264 encoder as an event-driven transform. ProcessInput and the drain message only
 * queue work; the worker thread takes it, encodes under `mutex_`, stores the pictures in
 * `outputs_` and queues one event for each, which the caller answers with ProcessOutput. A client
 * must set both types and send the start-of-stream message before the first input request appears.
 * From then on the worker asks for the next sample after each piece of work, so input is paced by
 * encoding.
 */
#include "tests/support/AsyncH264EncoderTransform.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Codecs/H264EncoderTransform.h"

HRESULT AsyncH264EncoderTransform::Create(IMFTransform** transform) {
    if (transform == nullptr) return E_POINTER;
    *transform = MakeComObject<AsyncH264EncoderTransform>().Detach();
    return S_OK;
}

// The worker starts in the constructor body, after all members are constructed, because its loop
// uses the queue, the mutexes and the events at once.
AsyncH264EncoderTransform::AsyncH264EncoderTransform() {
    attributes_->SetUINT32(MF_TRANSFORM_ASYNC, TRUE);
    attributes_->SetUINT32(MF_SA_D3D11_AWARE, TRUE);
    worker_ = std::thread([this] { WorkerLoop(); });
}

// The worker is joined before the event queue is shut down, so a picture being encoded can still
// announce itself. Work still queued is discarded, since the loop tests `stopWorker_` first.
AsyncH264EncoderTransform::~AsyncH264EncoderTransform() {
    {
        std::lock_guard lock(workMutex_);
        stopWorker_ = true;
    }
    workChanged_.notify_one();
    worker_.join();
    events_.Shutdown();
}

// The unlock attribute counts as FALSE when it was never set, so a client that does not know about
// asynchronous transforms is turned away.
HRESULT AsyncH264EncoderTransform::CheckUsable() {
    return MFGetAttributeUINT32(attributes_.Get(), MF_TRANSFORM_ASYNC_UNLOCK, FALSE) ? S_OK
                                                                                     : MF_E_TRANSFORM_ASYNC_LOCKED;
}

HRESULT AsyncH264EncoderTransform::GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(outputStreamId, streamInfo); FAILED(hr)) return hr;
    // The buffer size reported below comes from the encoder core and is given out only once both
    // types are set.
    if (!core_.TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    *streamInfo = MFT_OUTPUT_STREAM_INFO{MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_WHOLE_SAMPLES |
                                             MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER,
                                         core_.MaxOutputSize(), 0};
    return S_OK;
}

HRESULT AsyncH264EncoderTransform::SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) {
    const HRESULT hr = H264TransformCommon::SetInputType(inputStreamId, type, flags);
    // A test-only call changes no format and must not cause another format change report.
    if (SUCCEEDED(hr) && !(flags & MFT_SET_TYPE_TEST_ONLY)) {
        std::lock_guard lock(mutex_);
        formatChangeReported_ = false;  // a new stream format: announce it with the next output
    }
    return hr;
}

// Keeps one input request outstanding while streaming.
void AsyncH264EncoderTransform::RequestInputLocked() {
    // The count never passes one: a second request while one is open would let the client send two
    // samples for a single piece of finished work.
    if (!streaming_ || inputRequests_ > 0) return;
    inputRequests_ = 1;
    events_.QueueEvent(METransformNeedInput, GUID_NULL, S_OK, nullptr);
}

void AsyncH264EncoderTransform::PostWork(Work work) {
    {
        std::lock_guard lock(workMutex_);
        work_.push_back(std::move(work));
    }
    // Notified after the lock is released, so the woken worker does not immediately block on
    // `workMutex_`.
    workChanged_.notify_one();
}

// Runs with `mutex_` held. Clearing `work_` is not enough, because the worker may already have
// taken an item and be waiting for `mutex_`; the new generation makes it drop that item. With
// `streaming_` false, no input is requested until the next start of stream.
void AsyncH264EncoderTransform::Flush() {
    ++generation_;
    outputs_.clear();
    inputRequests_ = 0;
    streaming_ = false;
    {
        std::lock_guard lock(workMutex_);
        work_.clear();
    }
    events_.Clear();  // requests and announcements of the flushed stream
}

HRESULT AsyncH264EncoderTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckUsable(); FAILED(hr)) return hr;
    switch (message) {
        case MFT_MESSAGE_SET_D3D_MANAGER:
            deviceManager_ = reinterpret_cast<IUnknown*>(param);  // 0 clears it
            return S_OK;
        case MFT_MESSAGE_COMMAND_FLUSH: Flush(); return S_OK;
        // A null sample marks the drain. It goes through the same queue as the input, so
        // everything submitted earlier is encoded first.
        case MFT_MESSAGE_COMMAND_DRAIN: PostWork(Work{nullptr, generation_}); return S_OK;
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
            if (!core_.TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
            // Makes the new stream begin with a picture that can be decoded without earlier ones.
            core_.RequestIdr();
            streaming_ = true;
            RequestInputLocked();
            return S_OK;
        // Stops further input requests; queued work is still encoded and its output still
        // announced.
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM: streaming_ = false; return S_OK;
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING: return S_OK;
        default: return E_NOTIMPL;
    }
}

HRESULT AsyncH264EncoderTransform::ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = CheckCall(inputStreamId, sample); FAILED(hr)) return hr;
    if (!core_.TypesSet()) return MF_E_TRANSFORM_TYPE_NOT_SET;
    if (inputRequests_ == 0) return MF_E_NOTACCEPTING;
    // Uses up the open request. The next one comes from the worker once this sample is encoded, so
    // a client that sends again too early gets MF_E_NOTACCEPTING.
    --inputRequests_;
    PostWork(Work{ComPtr<IMFSample>(sample), generation_});
    return S_OK;
}

void AsyncH264EncoderTransform::WorkerLoop() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(workMutex_);
            workChanged_.wait(lock, [this] { return stopWorker_ || !work_.empty(); });
            if (stopWorker_) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        // Called with `workMutex_` released: EncodeOnWorker takes `mutex_`, and holding both in
        // this order would be the reverse of PostWork's callers and could deadlock.
        EncodeOnWorker(work);
    }
}

void AsyncH264EncoderTransform::EncodeOnWorker(const Work& work) {
    std::lock_guard lock(mutex_);
    if (work.generation != generation_) return;  // flushed meanwhile
    encoded_.clear();
    const HRESULT hr = work.sample ? core_.Encode(work.sample.Get(), &encoded_) : core_.Drain(&encoded_);
    // A failure is logged and not returned, as no caller is waiting here. The code goes on to
    // request input, so one bad frame does not stall the stream.
    if (FAILED(hr)) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to encode frame", static_cast<unsigned>(hr)),
                      "AsyncH264EncoderTransform::EncodeOnWorker");
    }
    for (EncodedFrame& frame : encoded_) {
        outputs_.push_back(std::move(frame));
        events_.QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
    }
    // Queued after the output events of the drained pictures, so the client learns of every
    // picture before it sees the drain as complete.
    if (!work.sample) events_.QueueEvent(METransformDrainComplete, GUID_NULL, S_OK, nullptr);
    RequestInputLocked();
}

HRESULT AsyncH264EncoderTransform::ProcessOutput(DWORD, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                                                 DWORD* status) {
    if (outputSamples == nullptr || status == nullptr) return E_POINTER;
    if (outputBufferCount != 1) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    *status = 0;
    MFT_OUTPUT_DATA_BUFFER& output = outputSamples[0];
    output.dwStatus = 0;
    // The pointers were checked above, so `this` merely fills the pointer argument with something
    // that is not null.
    if (HRESULT hr = CheckCall(output.dwStreamID, this); FAILED(hr)) return hr;
    if (output.pSample != nullptr) return E_INVALIDARG;  // this encoder provides the samples
    if (outputs_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (!formatChangeReported_) {
        // The picture stays; announce it again for the call after the format change.
        formatChangeReported_ = true;
        output.dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
        // The client spent one event on a call that returned no picture. With one picture waiting,
        // the sequence is event, format change, second event, sample; without the second event the
        // picture would stay behind.
        events_.QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
        return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    const EncodedFrame& frame = outputs_.front();
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateSample(sample.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr))
        hr = MFCreateMemoryBuffer(static_cast<DWORD>(frame.bytes.size()), buffer.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = sample->AddBuffer(buffer.Get());
    if (SUCCEEDED(hr)) hr = WriteEncodedFrame(frame, sample.Get());
    // The picture is still at the front of `outputs_` at this point, so a failed allocation or
    // copy does not lose it.
    if (FAILED(hr)) return hr;
    // The byte buffer goes back to the core only after its contents were written to the sample;
    // `frame` must not be used from here on.
    core_.Recycle(std::move(outputs_.front().bytes));
    outputs_.pop_front();
    output.pSample = sample.Detach();
    return S_OK;
}

HRESULT RegisterAsyncH264EncoderForTesting(UINT32 flags) {
    const MFT_REGISTER_TYPE_INFO inputs[] = {{MFMediaType_Video, MFVideoFormat_NV12},
                                             {MFMediaType_Video, MFVideoFormat_I420},
                                             {MFMediaType_Video, MFVideoFormat_YUY2},
                                             {MFMediaType_Video, MFVideoFormat_MJPG}};
    const MFT_REGISTER_TYPE_INFO outputs[] = {{MFMediaType_Video, MFVideoFormat_H264}};
    // The counts 4 and 1 have to match the two arrays above.
    return MFTRegisterLocal(&AsyncH264EncoderTransform::Create, MFT_CATEGORY_VIDEO_ENCODER, L"H264 Encoder (async)",
                            CLSID_AsyncH264EncoderMFT, flags, 4, inputs, 1, outputs);
}
