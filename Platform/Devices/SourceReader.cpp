#include "Platform/Devices/SourceReader.h"

#include "Platform/Devices/DeviceMediaTypes.h"
#include "Platform/Media/Startup.h"
#include "Platform/Threading/Thread.h"

namespace {

// Types cross the interface as copies, so a caller's later edits reach neither the device's list
// nor the current type. Null stands for a null input as well as a failed copy.
ComPtr<IMFMediaType> CopyOf(IMFMediaType* type) {
    ComPtr<IMFMediaType> copy;
    if (type == nullptr || FAILED(MFCreateMediaType(copy.GetAddressOf())) || FAILED(type->CopyAllItems(copy.Get())))
        return nullptr;
    return copy;
}

// A new sample with the converted PCM of `input` (same time stamp), written
// straight into its buffer; null on failure.
ComPtr<IMFSample> ConvertPcm(PcmConverter& converter, IMFSample* input) {
    ComPtr<IMFMediaBuffer> in;
    if (input == nullptr || FAILED(input->ConvertToContiguousBuffer(in.GetAddressOf()))) return nullptr;
    BYTE* inData = nullptr;
    DWORD inLength = 0;
    if (FAILED(in->Lock(&inData, nullptr, &inLength))) return nullptr;
    // 960 bytes of mono are 480 frames of 2 bytes; a trailing partial frame is ignored.
    const int inFrames = static_cast<int>(inLength / (2 * converter.InChannels()));
    // Capacity is only the upper bound used for allocation; the final length comes from the frames
    // actually written.
    const int capacity = converter.MaxOutputFrames(inFrames);
    const DWORD outFrameBytes = 2 * converter.OutChannels();
    ComPtr<IMFMediaBuffer> out;
    int written = -1;
    if (capacity >= 0 &&
        SUCCEEDED(MFCreateMemoryBuffer(static_cast<DWORD>(capacity) * outFrameBytes + 2, out.GetAddressOf()))) {
        BYTE* outData = nullptr;
        out->Lock(&outData, nullptr, nullptr);
        written = converter.Convert(inData, inFrames, outData, capacity);
        out->Unlock();
    }
    // Unlocked before the checks, so no return from here on leaves the input locked.
    in->Unlock();
    ComPtr<IMFSample> result;
    if (written < 0 || FAILED(MFCreateSample(result.GetAddressOf()))) return nullptr;
    out->SetCurrentLength(static_cast<DWORD>(written) * outFrameBytes);
    result->AddBuffer(out.Get());
    LONGLONG time = 0;
    if (SUCCEEDED(input->GetSampleTime(&time))) result->SetSampleTime(time);
    return result;
}

}  // namespace

SourceReader::SourceReader(ComPtr<ICaptureSource> source, ComPtr<IMFSourceReaderCallback> callback)
    : state_(std::make_shared<State>()) {
    state_->source = std::move(source);
    state_->callback = std::move(callback);
    // The first native type is the initial format. Without native types currentType stays null,
    // which GetCurrentMediaType reports as not initialized.
    if (CaptureDevice* device = state_->source->Device()) {
        isVideo_ = device->IsVideo();
        if (!device->NativeTypes().empty()) state_->currentType = CopyOf(device->NativeTypes()[0].Get());
    }
    if (state_->callback) {
        // The thread captures the shared State and not this, because it can outlive the reader.
        // State is filled in before the thread starts.
        worker_ = std::thread([state = state_, name = isVideo_ ? "nuv-cam-reader" : "nuv-mic-reader"] {
            Thread::NameCurrent(name);
            WorkerLoop(state);
        });
    }
}

SourceReader::~SourceReader() {
    {
        // The flag is set under the mutex so that the worker cannot miss it between testing its
        // wait condition and going to sleep.
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    if (worker_.joinable()) {
        // The last reference may be released inside a callback, on the worker itself. A thread
        // cannot join itself, so it is detached; its own reference keeps State alive until the
        // loop sees the stop flag.
        if (worker_.get_id() == std::this_thread::get_id()) {
            worker_.detach();
        } else {
            worker_.join();
        }
    }
    // Keeps Stop from running in the middle of a read or a format change.
    std::lock_guard lock(state_->deviceMutex);
    if (CaptureDevice* device = state_->source->Device()) device->Stop();
}

// There is a single stream, index 0. The symbolic first-video and first-audio indices stand for it
// only when the device is of that kind.
HRESULT SourceReader::CheckStream(DWORD streamIndex) {
    if (state_->source->Device() == nullptr) return MF_E_SHUTDOWN;
    if (streamIndex == 0 || streamIndex == MF_SOURCE_READER_ANY_STREAM) return S_OK;
    if (streamIndex == MF_SOURCE_READER_FIRST_VIDEO_STREAM && isVideo_) return S_OK;
    if (streamIndex == MF_SOURCE_READER_FIRST_AUDIO_STREAM && !isVideo_) return S_OK;
    return MF_E_INVALIDSTREAMNUMBER;
}

HRESULT SourceReader::GetStreamSelection(DWORD streamIndex, BOOL* selected) {
    if (selected == nullptr) return E_POINTER;
    const HRESULT hr = CheckStream(streamIndex);
    if (SUCCEEDED(hr)) *selected = TRUE;
    return hr;
}

// The stream stays selected whatever is passed; only the index is checked.
HRESULT SourceReader::SetStreamSelection(DWORD streamIndex, BOOL /*selected*/) {
    return streamIndex == MF_SOURCE_READER_ALL_STREAMS ? S_OK : CheckStream(streamIndex);
}

HRESULT SourceReader::GetNativeMediaType(DWORD streamIndex, DWORD typeIndex, IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    if (const HRESULT hr = CheckStream(streamIndex); FAILED(hr)) return hr;
    std::lock_guard lock(state_->deviceMutex);
    CaptureDevice* device = state_->source->Device();
    // Asked again under the lock, since CheckStream looked at the device without it.
    if (device == nullptr) return MF_E_SHUTDOWN;
    // Callers can list the formats by counting typeIndex up from 0 until this code comes back.
    if (typeIndex >= device->NativeTypes().size()) return MF_E_NO_MORE_TYPES;
    ComPtr<IMFMediaType> copy = CopyOf(device->NativeTypes()[typeIndex].Get());
    return copy ? CopyToOut(copy, type) : E_OUTOFMEMORY;
}

HRESULT SourceReader::GetCurrentMediaType(DWORD streamIndex, IMFMediaType** type) {
    if (type == nullptr) return E_POINTER;
    *type = nullptr;
    if (const HRESULT hr = CheckStream(streamIndex); FAILED(hr)) return hr;
    std::lock_guard lock(state_->deviceMutex);
    ComPtr<IMFMediaType> copy = CopyOf(state_->currentType.Get());
    return copy ? CopyToOut(copy, type) : MF_E_NOT_INITIALIZED;
}

HRESULT SourceReader::SetCurrentMediaType(DWORD streamIndex, DWORD* /*reserved*/, IMFMediaType* type) {
    if (type == nullptr) return E_INVALIDARG;
    if (const HRESULT hr = CheckStream(streamIndex); FAILED(hr)) return hr;
    std::lock_guard lock(state_->deviceMutex);
    CaptureDevice* device = state_->source->Device();
    if (device == nullptr) return MF_E_SHUTDOWN;
    const auto& natives = device->NativeTypes();
    // The first match wins, so when the request leaves out the frame rate, the device's own order
    // decides.
    for (size_t i = 0; i < natives.size(); ++i) {
        if (!DeviceMediaTypes::Matches(natives[i].Get(), type)) continue;
        device->Stop();
        const HRESULT hr = device->SelectNativeType(i);
        if (FAILED(hr)) return hr;
        // A converter left from an earlier request would otherwise be applied to samples that
        // already have the requested format.
        state_->converter.reset();
        state_->currentType = CopyOf(type);
        return S_OK;
    }
    // Only audio has a fallback; video must match a native type.
    return isVideo_ ? MF_E_INVALIDMEDIATYPE : SetConvertedType(device, type);
}

// 16-bit PCM at a rate or channel count the microphone lacks: capture its
// first native type and convert.
HRESULT SourceReader::SetConvertedType(CaptureDevice* device, IMFMediaType* type) {
    // Runs with deviceMutex held by SetCurrentMediaType. Values the request lacks stay zero and
    // are refused by the check below, except the bit depth, which counts as 16 when absent.
    GUID major{}, subtype{};
    UINT32 rate = 0, channels = 0;
    const UINT32 bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate);
    type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    if (major != MFMediaType_Audio || subtype != MFAudioFormat_PCM || bits != 16 || rate == 0 || channels == 0 ||
        device->NativeTypes().empty())
        return MF_E_INVALIDMEDIATYPE;
    IMFMediaType* native = device->NativeTypes()[0].Get();
    // Created before the device is stopped, so a refused pair of formats leaves the running
    // capture and current type untouched. A native type without rate or channels passes 0, which
    // Create refuses.
    auto converter = PcmConverter::Create(MFGetAttributeUINT32(native, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0),
                                          MFGetAttributeUINT32(native, MF_MT_AUDIO_NUM_CHANNELS, 0), rate, channels);
    if (!converter) return MF_E_INVALIDMEDIATYPE;
    device->Stop();
    if (const HRESULT hr = device->SelectNativeType(0); FAILED(hr)) return hr;
    ComPtr<IMFMediaType> current = CopyOf(type);
    if (!current) return E_OUTOFMEMORY;
    // The sizes follow the converted format, whatever the request copied.
    current->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * 2);
    // For 16000 Hz mono this gives 32000, with blocks of 2 bytes.
    current->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * channels * 2);
    // Converter and type change together under the lock, so ReadOnce does not pair new data with
    // an old converter.
    state_->converter = std::move(converter);
    state_->currentType = std::move(current);
    return S_OK;
}

SourceReader::ReadResult SourceReader::ReadOnce(State& state, bool* flushed) {
    ReadResult result;
    {
        std::lock_guard lock(state.mutex);
        result.status = state.failure;
    }
    if (SUCCEEDED(result.status)) {
        std::lock_guard lock(state.deviceMutex);
        if (flushed != nullptr) {
            // The worker reads only for a request: a flushed device stays stopped.
            std::lock_guard requests(state.mutex);
            *flushed = state.pending == 0;
            if (*flushed) return result;
        }
        CaptureDevice* device = state.source->Device();
        CapturedSample captured;
        result.status = device ? device->Read(kReadTimeoutMs, &captured) : MF_E_SHUTDOWN;
        result.timestamp = captured.timestamp;
        result.sample = std::move(captured.sample);
        if (result.sample && state.converter) {
            result.sample = ConvertPcm(*state.converter, result.sample.Get());
            if (!result.sample) result.status = E_FAIL;
        }
    }
    if (FAILED(result.status)) {
        std::lock_guard lock(state.mutex);
        state.failure = result.status;  // a failed device stays failed
        result.flags = MF_SOURCE_READERF_ERROR;
        result.sample.Reset();
    } else if (!result.sample) {
        result.flags = MF_SOURCE_READERF_STREAMTICK;
    }
    return result;
}

HRESULT SourceReader::ReadSample(DWORD streamIndex, DWORD /*controlFlags*/, DWORD* actualStreamIndex,
                                 DWORD* streamFlags, LONGLONG* timestamp, IMFSample** sample) {
    if (const HRESULT hr = CheckStream(streamIndex); FAILED(hr)) return hr;
    if (state_->callback) {
        // Results go to the callback in this mode, so output pointers are refused.
        if (actualStreamIndex || streamFlags || timestamp || sample) return E_INVALIDARG;
        {
            std::lock_guard lock(state_->mutex);
            // Requests are counted, not merged: three calls in a row are owed three deliveries.
            ++state_->pending;
        }
        state_->wake.notify_all();
        return S_OK;
    }
    if (streamFlags == nullptr || sample == nullptr) return E_POINTER;
    *sample = nullptr;
    ReadResult result = ReadOnce(*state_);
    if (actualStreamIndex) *actualStreamIndex = 0;
    *streamFlags = result.flags;
    if (timestamp) *timestamp = result.timestamp;
    // Flags and time are already written, so a failing call still shows the error flag. A tick
    // returns S_OK with a null sample.
    if (FAILED(result.status)) return result.status;
    *sample = result.sample.Detach();
    return S_OK;
}

HRESULT SourceReader::Flush(DWORD streamIndex) {
    if (const HRESULT hr = CheckStream(streamIndex); FAILED(hr)) return hr;
    {
        // Under the device's lock, so no read of the worker starts between
        // the cancelled requests and the stop.
        std::lock_guard device(state_->deviceMutex);
        {
            std::lock_guard lock(state_->mutex);
            state_->pending = 0;
        }
        // A device left streaming would hold what it captures meanwhile (a
        // camera's queued buffers, a microphone's buffer) for the next read;
        // stopped, it starts afresh at that read.
        if (CaptureDevice* captureDevice = state_->source->Device()) captureDevice->Stop();
    }
    return state_->callback ? state_->callback->OnFlush(0) : S_OK;
}

void SourceReader::WorkerLoop(std::shared_ptr<State> state) {
    for (;;) {
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || state->pending > 0; });
            if (state->stopping) return;
        }
        // Ticks are not delivered: the request stays open until data, a
        // failure or a flush.
        ReadResult result;
        bool flushed = false;
        do {
            result = ReadOnce(*state, &flushed);
            std::lock_guard lock(state->mutex);
            if (state->stopping) return;
        } while (!flushed && SUCCEEDED(result.status) && !result.sample);
        {
            std::lock_guard lock(state->mutex);
            if (flushed || state->pending == 0) continue;  // flushed meanwhile
            --state->pending;
        }
        state->callback->OnReadSample(result.status, 0, result.flags, result.timestamp, result.sample.Get());
    }
}

HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader) {
    if (reader == nullptr) return E_POINTER;
    *reader = nullptr;
    if (source == nullptr) return E_INVALIDARG;
    if (!MfPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;
    ComPtr<ICaptureSource> capture;
    // Only sources that also implement ICaptureSource can be read, since the reader works on their
    // device directly.
    if (FAILED(source->QueryInterface(IID_PPV_ARGS(capture.GetAddressOf())))) return E_NOINTERFACE;
    if (capture->Device() == nullptr) return MF_E_SHUTDOWN;
    ComPtr<IMFSourceReaderCallback> callback;
    if (attributes) {
        const HRESULT hr =
            attributes->GetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, IID_PPV_ARGS(callback.GetAddressOf()));
        // A missing attribute selects synchronous reading; other errors are returned instead of
        // quietly falling back to that mode.
        if (FAILED(hr) && hr != MF_E_ATTRIBUTENOTFOUND) return hr;
    }
    *reader = new SourceReader(std::move(capture), std::move(callback));
    return S_OK;
}
