// The platform's hardware H.264 encoders: the encoder transform
// (H264EncoderTransform) over a libavcodec hardware encoder (H264CodecBackend:
// h264_vaapi, h264_v4l2m2m) behind the asynchronous contract; with the
// libx264 backend it is the software encoder a failed hardware one is
// replaced by. It refuses use until
// MF_TRANSFORM_ASYNC_UNLOCK is set, asks for input with METransformNeedInput,
// encodes on its own worker thread, announces each picture with
// METransformHaveOutput and hands it out in a sample it allocates. Its first
// output is reported as a format change, after which GetOutputAvailableType
// carries the sequence header. Type negotiation, ICodecAPI and the attribute
// store are the software encoder's.
// Threads: callers on any thread (mutex_ guards the stream state,
// workMutex_ the work queue, taken in that order); the worker thread calls
// the software encoder under mutex_.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "Platform/Media/MediaEventQueue.h"
#include "Platform/Media/Transform.h"
#include "Platform/Native/H264CodecBackend.h"

inline constexpr CLSID CLSID_AsyncH264EncoderMFT{
    0x4BE8D3C0, 0x0515, 0x4A37, {0xAD, 0x55, 0xE4, 0xBA, 0xE1, 0x9A, 0xF4, 0x71}};

class HardwareH264EncoderTransform final : public ComBase<IMFTransform, ICodecAPI, IMFMediaEventGenerator> {
public:
    // backend: null for libx264.
    static HRESULT Create(std::unique_ptr<H264CodecBackend> backend, IMFTransform** transform);

    explicit HardwareH264EncoderTransform(std::unique_ptr<H264CodecBackend> backend);
    ~HardwareH264EncoderTransform() override;

    HRESULT GetStreamLimits(DWORD* inputMinimum, DWORD* inputMaximum, DWORD* outputMinimum,
                            DWORD* outputMaximum) override {
        return encoder_->GetStreamLimits(inputMinimum, inputMaximum, outputMinimum, outputMaximum);
    }
    HRESULT GetStreamCount(DWORD* inputStreams, DWORD* outputStreams) override {
        return encoder_->GetStreamCount(inputStreams, outputStreams);
    }
    HRESULT GetStreamIDs(DWORD inputSize, DWORD* inputIds, DWORD outputSize, DWORD* outputIds) override {
        return IfUnlocked(&IMFTransform::GetStreamIDs, inputSize, inputIds, outputSize, outputIds);
    }
    HRESULT GetInputStreamInfo(DWORD inputStreamId, MFT_INPUT_STREAM_INFO* streamInfo) override {
        return IfUnlocked(&IMFTransform::GetInputStreamInfo, inputStreamId, streamInfo);
    }
    // The software encoder's, with MFT_OUTPUT_STREAM_PROVIDES_SAMPLES.
    HRESULT GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) override;
    HRESULT GetAttributes(IMFAttributes** attributes) override { return CopyToOut(attributes_, attributes); }
    HRESULT GetInputAvailableType(DWORD inputStreamId, DWORD typeIndex, IMFMediaType** type) override {
        return IfUnlocked(&IMFTransform::GetInputAvailableType, inputStreamId, typeIndex, type);
    }
    HRESULT GetOutputAvailableType(DWORD outputStreamId, DWORD typeIndex, IMFMediaType** type) override {
        return IfUnlocked(&IMFTransform::GetOutputAvailableType, outputStreamId, typeIndex, type);
    }
    // A new input type is announced as a format change with the next output.
    HRESULT SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) override;
    HRESULT SetOutputType(DWORD outputStreamId, IMFMediaType* type, DWORD flags) override {
        return IfUnlocked(&IMFTransform::SetOutputType, outputStreamId, type, flags);
    }
    HRESULT GetInputCurrentType(DWORD inputStreamId, IMFMediaType** type) override {
        return IfUnlocked(&IMFTransform::GetInputCurrentType, inputStreamId, type);
    }
    HRESULT GetOutputCurrentType(DWORD outputStreamId, IMFMediaType** type) override {
        return IfUnlocked(&IMFTransform::GetOutputCurrentType, outputStreamId, type);
    }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override;
    // Only after METransformNeedInput: MF_E_NOTACCEPTING otherwise.
    HRESULT ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD flags) override;
    // The sample is the encoder's (pSample must be null); the caller owns the reference.
    HRESULT ProcessOutput(DWORD flags, DWORD outputBufferCount, MFT_OUTPUT_DATA_BUFFER* outputSamples,
                          DWORD* status) override;

    HRESULT IsSupported(const GUID* api) override { return codecApi_->IsSupported(api); }
    HRESULT GetValue(const GUID* api, VARIANT* value) override { return codecApi_->GetValue(api, value); }
    HRESULT SetValue(const GUID* api, VARIANT* value) override { return codecApi_->SetValue(api, value); }

    HRESULT GetEvent(DWORD flags, IMFMediaEvent** event) override { return events_.GetEvent(flags, event); }
    HRESULT QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value) override {
        return events_.QueueEvent(type, extendedType, status, value);
    }

private:
    struct Work {
        ComPtr<IMFSample> sample;  // null: drain
        uint64_t generation = 0;
    };

    // S_OK once unlocked, MF_E_TRANSFORM_ASYNC_LOCKED before.
    HRESULT Unlocked();
    // The software encoder's answer once unlocked.
    template <class... Params, class... Args>
    HRESULT IfUnlocked(HRESULT (IMFTransform::*method)(Params...), Args... args) {
        if (HRESULT hr = Unlocked(); FAILED(hr)) return hr;
        return (encoder_.Get()->*method)(args...);
    }
    // MF_E_TRANSFORM_TYPE_NOT_SET until both types are set.
    HRESULT TypesSet();
    void WorkerLoop();
    void EncodeOnWorker(const Work& work);
    void CollectPictures();
    HRESULT TakePicture(ComPtr<IMFSample>* picture);
    void RequestInputLocked();
    void PostWork(Work work);
    void Flush();
    void UseManagersDevice();

    // The inner encoder, its backend and its interfaces, set once.
    std::unique_ptr<H264CodecBackend> backend_;
    ComPtr<IMFTransform> encoder_;
    ComPtr<ICodecAPI> codecApi_;
    ComPtr<IMFAttributes> attributes_;  // shared with the encoder: MF_LOW_LATENCY reaches it

    // Guarded by mutex_.
    std::mutex mutex_;
    std::deque<ComPtr<IMFSample>> outputs_;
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

// Registers an asynchronous encoder over `backend` (made anew for each
// transform; null: libx264) in-process, as the platform lists its hardware
// encoders; flags as for MFTRegisterLocal.
HRESULT RegisterHardwareH264Encoder(std::function<std::unique_ptr<H264CodecBackend>()> backend, const wchar_t* name,
                                    UINT32 flags = MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE);
