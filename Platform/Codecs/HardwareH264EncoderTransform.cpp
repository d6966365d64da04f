#include "Platform/Codecs/HardwareH264EncoderTransform.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Codecs/H264EncoderTransform.h"
#include "Platform/Codecs/SingleStreamTransform.h"
#include "Platform/Media/D3D11Device.h"
#include "Platform/Media/DxgiDeviceManager.h"

HRESULT HardwareH264EncoderTransform::Create(std::unique_ptr<H264CodecBackend> backend, IMFTransform** transform) {
    if (transform == nullptr) return E_POINTER;
    *transform = MakeComObject<HardwareH264EncoderTransform>(std::move(backend)).Detach();
    return S_OK;
}

HardwareH264EncoderTransform::HardwareH264EncoderTransform(std::unique_ptr<H264CodecBackend> backend)
    : backend_(std::move(backend)) {
    encoder_ = MakeComObject<H264EncoderTransform>(backend_.get());
    encoder_.As(&codecApi_);
    encoder_->GetAttributes(attributes_.GetAddressOf());
    attributes_->SetUINT32(MF_TRANSFORM_ASYNC, TRUE);
    attributes_->SetUINT32(MF_SA_D3D11_AWARE, TRUE);
    worker_ = std::thread([this] { WorkerLoop(); });
}

HardwareH264EncoderTransform::~HardwareH264EncoderTransform() {
    {
        std::lock_guard lock(workMutex_);
        stopWorker_ = true;
    }
    workChanged_.notify_one();
    worker_.join();
    events_.Shutdown();
}

HRESULT HardwareH264EncoderTransform::Unlocked() {
    return MFGetAttributeUINT32(attributes_.Get(), MF_TRANSFORM_ASYNC_UNLOCK, FALSE) ? S_OK
                                                                                     : MF_E_TRANSFORM_ASYNC_LOCKED;
}

HRESULT HardwareH264EncoderTransform::TypesSet() {
    MFT_OUTPUT_STREAM_INFO info{};
    return encoder_->GetOutputStreamInfo(0, &info);
}

HRESULT HardwareH264EncoderTransform::GetOutputStreamInfo(DWORD outputStreamId, MFT_OUTPUT_STREAM_INFO* streamInfo) {
    if (HRESULT hr = Unlocked(); FAILED(hr)) return hr;
    const HRESULT hr = encoder_->GetOutputStreamInfo(outputStreamId, streamInfo);
    if (SUCCEEDED(hr)) streamInfo->dwFlags |= MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    return hr;
}

HRESULT HardwareH264EncoderTransform::SetInputType(DWORD inputStreamId, IMFMediaType* type, DWORD flags) {
    if (HRESULT hr = Unlocked(); FAILED(hr)) return hr;
    const HRESULT hr = encoder_->SetInputType(inputStreamId, type, flags);
    if (SUCCEEDED(hr) && !(flags & MFT_SET_TYPE_TEST_ONLY)) {
        std::lock_guard lock(mutex_);
        formatChangeReported_ = false;  // a new stream format: announce it with the next output
    }
    return hr;
}

// Keeps one input request outstanding while streaming.
void HardwareH264EncoderTransform::RequestInputLocked() {
    if (!streaming_ || inputRequests_ > 0) return;
    inputRequests_ = 1;
    events_.QueueEvent(METransformNeedInput, GUID_NULL, S_OK, nullptr);
}

void HardwareH264EncoderTransform::PostWork(Work work) {
    {
        std::lock_guard lock(workMutex_);
        work_.push_back(std::move(work));
    }
    workChanged_.notify_one();
}

void HardwareH264EncoderTransform::Flush() {
    ++generation_;
    outputs_.clear();
    inputRequests_ = 0;
    streaming_ = false;
    {
        std::lock_guard lock(workMutex_);
        work_.clear();
    }
    encoder_->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
    events_.Clear();  // requests and announcements of the flushed stream
}

// A hardware device manager holds a render node: the encoder opens that one.
void HardwareH264EncoderTransform::UseManagersDevice() {
    auto* manager = dynamic_cast<DxgiDeviceManager*>(deviceManager_.Get());
    const ComPtr<ID3D11Device> device = manager != nullptr ? manager->Device() : nullptr;
    const auto* linuxDevice = dynamic_cast<const D3D11Device*>(device.Get());
    if (backend_ && linuxDevice != nullptr) backend_->UseRenderNode(linuxDevice->RenderNode());
}

HRESULT HardwareH264EncoderTransform::ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = Unlocked(); FAILED(hr)) return hr;
    switch (message) {
        case MFT_MESSAGE_SET_D3D_MANAGER:
            // The message carries the manager as its integer parameter; 0 clears it.
            deviceManager_ = reinterpret_cast<IUnknown*>(param);  // NOLINT(performance-no-int-to-ptr)
            UseManagersDevice();
            return S_OK;
        case MFT_MESSAGE_COMMAND_FLUSH: Flush(); return S_OK;
        case MFT_MESSAGE_COMMAND_DRAIN: PostWork(Work{nullptr, generation_}); return S_OK;
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM: {
            if (HRESULT hr = TypesSet(); FAILED(hr)) return hr;
            const HRESULT hr = encoder_->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);  // the next is an IDR
            streaming_ = true;
            RequestInputLocked();
            return hr;
        }
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM: streaming_ = false; return S_OK;
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
        case MFT_MESSAGE_NOTIFY_END_STREAMING: return S_OK;
        default: return E_NOTIMPL;
    }
}

HRESULT HardwareH264EncoderTransform::ProcessInput(DWORD inputStreamId, IMFSample* sample, DWORD) {
    std::lock_guard lock(mutex_);
    if (HRESULT hr = Unlocked(); FAILED(hr)) return hr;
    if (sample == nullptr) return E_POINTER;
    if (inputStreamId != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (HRESULT hr = TypesSet(); FAILED(hr)) return hr;
    if (inputRequests_ == 0) return MF_E_NOTACCEPTING;
    --inputRequests_;
    PostWork(Work{ComPtr<IMFSample>(sample), generation_});
    return S_OK;
}

void HardwareH264EncoderTransform::WorkerLoop() {
    for (;;) {
        Work work;
        {
            std::unique_lock lock(workMutex_);
            workChanged_.wait(lock, [this] { return stopWorker_ || !work_.empty(); });
            if (stopWorker_) return;
            work = std::move(work_.front());
            work_.pop_front();
        }
        EncodeOnWorker(work);
    }
}

void HardwareH264EncoderTransform::EncodeOnWorker(const Work& work) {
    std::lock_guard lock(mutex_);
    if (work.generation != generation_) return;  // flushed meanwhile
    const HRESULT hr = work.sample ? encoder_->ProcessInput(0, work.sample.Get(), 0)
                                   : encoder_->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0);
    if (FAILED(hr) && work.sample) {
        NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to encode frame", static_cast<unsigned>(hr)),
                      "HardwareH264EncoderTransform::EncodeOnWorker");
        // The encoder is no use any more: its owner replaces it.
        streaming_ = false;
        events_.QueueEvent(MEError, GUID_NULL, hr, nullptr);
        return;
    }
    CollectPictures();
    if (!work.sample) events_.QueueEvent(METransformDrainComplete, GUID_NULL, S_OK, nullptr);
    RequestInputLocked();
}

// Takes every picture the software encoder holds and announces each.
void HardwareH264EncoderTransform::CollectPictures() {
    for (;;) {
        ComPtr<IMFSample> picture;
        const HRESULT hr = TakePicture(&picture);
        if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT || hr == MF_E_TRANSFORM_TYPE_NOT_SET) return;
        if (FAILED(hr)) {
            NUV_LOG_ERROR(stringf("(hr = 0x%X); Failed to take a picture", static_cast<unsigned>(hr)),
                          "HardwareH264EncoderTransform::CollectPictures");
            return;
        }
        outputs_.push_back(std::move(picture));
        events_.QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
    }
}

// One picture out of the software encoder, in a sample of the encoder's output size.
HRESULT HardwareH264EncoderTransform::TakePicture(ComPtr<IMFSample>* picture) {
    MFT_OUTPUT_STREAM_INFO info{};
    HRESULT hr = encoder_->GetOutputStreamInfo(0, &info);
    ComPtr<IMFMediaBuffer> buffer;
    if (SUCCEEDED(hr)) hr = MFCreateSample(picture->GetAddressOf());
    if (SUCCEEDED(hr)) hr = MFCreateMemoryBuffer(info.cbSize, buffer.GetAddressOf());
    if (SUCCEEDED(hr)) hr = (*picture)->AddBuffer(buffer.Get());
    MFT_OUTPUT_DATA_BUFFER output{0, picture->Get(), 0, nullptr};
    DWORD status = 0;
    return SUCCEEDED(hr) ? encoder_->ProcessOutput(0, 1, &output, &status) : hr;
}

HRESULT HardwareH264EncoderTransform::ProcessOutput(DWORD, DWORD outputBufferCount,
                                                    MFT_OUTPUT_DATA_BUFFER* outputSamples, DWORD* status) {
    if (HRESULT hr = SingleStreamTransform::BeginProcessOutput(outputBufferCount, outputSamples, status); FAILED(hr))
        return hr;
    std::lock_guard lock(mutex_);
    if (HRESULT hr = Unlocked(); FAILED(hr)) return hr;
    MFT_OUTPUT_DATA_BUFFER& output = outputSamples[0];
    if (output.pSample != nullptr) return E_INVALIDARG;  // this encoder provides the samples
    if (outputs_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    if (!formatChangeReported_) {
        // The picture stays; announce it again for the call after the format change.
        formatChangeReported_ = true;
        output.dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
        events_.QueueEvent(METransformHaveOutput, GUID_NULL, S_OK, nullptr);
        return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    output.pSample = outputs_.front().Detach();
    outputs_.pop_front();
    return S_OK;
}

HRESULT RegisterHardwareH264Encoder(std::function<std::unique_ptr<H264CodecBackend>()> backend, const wchar_t* name,
                                    UINT32 flags) {
    const MFT_REGISTER_TYPE_INFO inputs[] = {{MFMediaType_Video, MFVideoFormat_NV12},
                                             {MFMediaType_Video, MFVideoFormat_I420},
                                             {MFMediaType_Video, MFVideoFormat_YUY2},
                                             {MFMediaType_Video, MFVideoFormat_MJPG}};
    const MFT_REGISTER_TYPE_INFO outputs[] = {{MFMediaType_Video, MFVideoFormat_H264}};
    auto factory = [backend = std::move(backend)](IMFTransform** transform) {
        return HardwareH264EncoderTransform::Create(backend ? backend() : nullptr, transform);
    };
    return MFTRegisterLocal(factory, MFT_CATEGORY_VIDEO_ENCODER, name, CLSID_AsyncH264EncoderMFT, flags, 4, inputs, 1,
                            outputs);
}
