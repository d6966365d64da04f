// A scripted H.264 encoder transform for the encoder runner's tests. The
// synchronous form writes one "encoded" frame (start code + IDR NAL carrying
// the input's sample time) into the sample it is given; the asynchronous form
// drives the runner through its event queue, reports a stream change before
// its first output and allocates its own output samples.
// Threads: called from the test thread and the runner's thread; every member
// is guarded by `mutex`.
#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "Platform/Media/Transform.h"

// The defaults describe a synchronous encoder with slice control whose streams are both numbered
// 0.
struct FakeTransformOptions {
    bool asynchronous = false;
    // When true, GetStreamIDs answers E_NOTIMPL and both streams have id 0; when false, kInputId
    // and kOutputId apply.
    bool streamIdsNotImplemented = true;
    bool sliceControl = true;
    bool eventGenerator = true;
    DWORD outputBufferSize = 4096;
};

class FakeTransform final : public ComBase<IMFTransform, ICodecAPI, IMFMediaEventGenerator> {
public:
    // The two ids differ from each other and from 0, so a caller that swaps them or assumes 0 is
    // refused.
    static constexpr DWORD kInputId = 3;
    static constexpr DWORD kOutputId = 7;
    // Two NAL units, each with a four-byte start code: an SPS (0x67, type 7) of 9 bytes and a PPS
    // (0x68, type 8) of 8 bytes.
    static inline const std::vector<UINT8> kSequenceHeader{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xAB,
                                                           0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};

    explicit FakeTransform(FakeTransformOptions options) : options(options) {
        // The runner writes its settings into this store and the tests read them back through
        // AttributeValue. The 4 is only the initial capacity.
        MFCreateAttributes(attributes.GetAddressOf(), 4);
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        // The class always derives from these interfaces, so an encoder that lacks one is imitated
        // by denying it here, before the base class would find it.
        if ((riid == ICodecAPI::kIid && !options.sliceControl) ||
            (riid == IMFMediaEventGenerator::kIid && !options.eventGenerator)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return ComBase::QueryInterface(riid, object);
    }

    // IMFTransform
    HRESULT GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamCount(DWORD* in, DWORD* out) override {
        *in = *out = 1;
        return S_OK;
    }
    HRESULT GetStreamIDs(DWORD, DWORD* inputIds, DWORD, DWORD* outputIds) override {
        // By Media Foundation's convention E_NOTIMPL tells the caller that the stream ids simply
        // count from 0.
        if (options.streamIdsNotImplemented) return E_NOTIMPL;
        *inputIds = kInputId;
        *outputIds = kOutputId;
        return S_OK;
    }
    HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(DWORD id, MFT_OUTPUT_STREAM_INFO* info) override {
        if (id != ExpectedOutputId()) return MF_E_INVALIDSTREAMNUMBER;
        // The flag tells the caller to pass no output sample. ProcessOutput holds it to that: the
        // asynchronous form refuses a sample and the synchronous form refuses a missing one.
        info->dwFlags = options.asynchronous ? DWORD{MFT_OUTPUT_STREAM_PROVIDES_SAMPLES} : DWORD{0};
        info->cbSize = options.outputBufferSize;
        info->cbAlignment = 0;
        return S_OK;
    }
    HRESULT GetAttributes(IMFAttributes** out) override { return CopyToOut(attributes, out); }
    HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    // Offers one type, and only after an output type has been set: a copy of that type with the
    // sequence header added. After a stream change this is how the header of the asynchronous form
    // reaches the runner. Working on a copy leaves the stored type as it was.
    HRESULT GetOutputAvailableType(DWORD id, DWORD index, IMFMediaType** type) override {
        std::lock_guard guard(mutex);
        if (id != ExpectedOutputId() || index != 0 || !outputType) return MF_E_NO_MORE_TYPES;
        ComPtr<IMFMediaType> available;
        MFCreateMediaType(available.GetAddressOf());
        outputType->CopyAllItems(available.Get());
        available->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, kSequenceHeader.data(),
                           static_cast<UINT32>(kSequenceHeader.size()));
        return CopyToOut(available, type);
    }
    HRESULT SetInputType(DWORD id, IMFMediaType* type, DWORD) override {
        std::lock_guard guard(mutex);
        if (id != ExpectedInputId()) return MF_E_INVALIDSTREAMNUMBER;
        inputType = type;
        // A synchronous encoder knows its sequence header once both types are set.
        if (!options.asynchronous && outputType) {
            // outputType is the very object the caller passed to SetOutputType, so the caller sees
            // the header in its own type. This works only if the output type is set before the
            // input type.
            outputType->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, kSequenceHeader.data(),
                                static_cast<UINT32>(kSequenceHeader.size()));
        }
        return S_OK;
    }
    HRESULT SetOutputType(DWORD id, IMFMediaType* type, DWORD) override {
        std::lock_guard guard(mutex);
        if (id != ExpectedOutputId()) return MF_E_INVALIDSTREAMNUMBER;
        outputType = type;
        // Setting the type again is the runner's answer to the stream change. The input is still
        // pending at that point, so a new output event makes the runner come back for it.
        if (options.asynchronous && streamChangePending) {
            streamChangePending = false;
            events.push_back(METransformHaveOutput);
        }
        return S_OK;
    }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    // Records each message in order, so tests can compare the whole sequence. For the asynchronous
    // form the start-of-stream message queues the first request for input; without it the runner
    // would have no event to act on.
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) override {
        std::lock_guard guard(mutex);
        messages.push_back(message);
        // The parameter is the device manager's pointer passed as an integer, so a null manager
        // does not count as received.
        if (message == MFT_MESSAGE_SET_D3D_MANAGER) gotDeviceManager = param != 0;
        if (message == MFT_MESSAGE_COMMAND_FLUSH) events.clear();
        if (message == MFT_MESSAGE_NOTIFY_START_OF_STREAM && options.asynchronous)
            events.push_back(METransformNeedInput);
        return S_OK;
    }
    HRESULT ProcessInput(DWORD id, IMFSample* sample, DWORD) override {
        std::lock_guard guard(mutex);
        if (id != ExpectedInputId()) return MF_E_INVALIDSTREAMNUMBER;
        // Holds one input at a time; the next is accepted only after ProcessOutput has used this
        // one.
        if (pending) return MF_E_NOTACCEPTING;
        pending = sample;
        ++inputs;
        if (options.asynchronous) events.push_back(METransformHaveOutput);
        return S_OK;
    }
    // An asynchronous run goes like this: the input queues an output event, the first call here
    // answers with a stream change, SetOutputType queues a second output event, and the next call
    // writes the frame and asks for more input.
    HRESULT ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
        std::lock_guard guard(mutex);
        *status = 0;
        if (count != 1 || buffers[0].dwStreamID != ExpectedOutputId()) return E_INVALIDARG;
        // Tested before the pending input is touched, so the stream change does not consume the
        // frame.
        if (options.asynchronous && firstOutput) {
            firstOutput = false;
            streamChangePending = true;
            buffers[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
            return MF_E_TRANSFORM_STREAM_CHANGE;
        }
        if (!pending) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        ComPtr<IMFSample> target = buffers[0].pSample;
        if (options.asynchronous) {
            if (target) return E_INVALIDARG;  // this encoder provides its samples
            MFCreateSample(target.GetAddressOf());
            ComPtr<IMFMediaBuffer> buffer;
            MFCreateMemoryBuffer(options.outputBufferSize, buffer.GetAddressOf());
            target->AddBuffer(buffer.Get());
        } else if (!target) {
            return E_INVALIDARG;
        }
        LONGLONG time = 0;
        pending->GetSampleTime(&time);
        WriteFrame(target.Get(), time);
        // Makes room for the next input.
        pending = nullptr;
        ++outputs;
        if (options.asynchronous) {
            events.push_back(METransformNeedInput);
            // Detach passes the reference to the caller, who has to release the sample.
            buffers[0].pSample = target.Detach();
        }
        return S_OK;
    }

    // ICodecAPI
    HRESULT IsSupported(const GUID*) override { return S_OK; }
    HRESULT GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    // Keeps the two slice settings for the tests and accepts all others without recording them.
    HRESULT SetValue(const GUID* api, VARIANT* value) override {
        std::lock_guard guard(mutex);
        if (*api == CODECAPI_AVEncSliceControlMode) sliceMode = value->ulVal;
        if (*api == CODECAPI_AVEncSliceControlSize) sliceSize = value->ulVal;
        return S_OK;
    }

    // IMFMediaEventGenerator (polled: the fake never blocks)
    HRESULT GetEvent(DWORD, IMFMediaEvent** event) override {
        MediaEventType type;
        {
            // The lock covers only the queue and ends before the event object is created.
            std::lock_guard guard(mutex);
            // An empty queue is reported at once whatever flags were given, so the caller has to
            // poll again.
            if (events.empty()) return MF_E_NO_EVENTS_AVAILABLE;
            type = events.front();
            events.pop_front();
        }
        return MFCreateMediaEvent(type, GUID_NULL, S_OK, nullptr, event);
    }
    HRESULT QueueEvent(MediaEventType type, REFGUID, HRESULT, const PROPVARIANT*) override {
        std::lock_guard guard(mutex);
        events.push_back(type);
        return S_OK;
    }

    std::vector<MFT_MESSAGE_TYPE> Messages() {
        // Returns a copy made under the lock, because the runner's thread may still be adding
        // messages.
        std::lock_guard guard(mutex);
        return messages;
    }
    int Inputs() {
        std::lock_guard guard(mutex);
        return inputs;
    }
    // A missing attribute reads as 0, so 0 also means never set.
    UINT32 AttributeValue(REFGUID key) { return MFGetAttributeUINT32(attributes.Get(), key, 0); }

    const FakeTransformOptions options;
    // This start value shows that the runner never set a slice mode.
    UINT32 sliceMode = 0xFFFFFFFF;
    UINT32 sliceSize = 0;
    bool gotDeviceManager = false;

private:
    DWORD ExpectedInputId() const { return options.streamIdsNotImplemented ? 0 : kInputId; }
    DWORD ExpectedOutputId() const { return options.streamIdsNotImplemented ? 0 : kOutputId; }

    // The target must already have a buffer with room for 8 bytes. The input's time is copied to
    // the output so that a test can tell which frame came out.
    static void WriteFrame(IMFSample* target, LONGLONG time) {
        ComPtr<IMFMediaBuffer> buffer;
        target->GetBufferByIndex(0, buffer.GetAddressOf());
        BYTE* data = nullptr;
        DWORD max = 0;
        buffer->Lock(&data, &max, nullptr);
        const BYTE frame[] = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
        std::copy(std::begin(frame), std::end(frame), data);
        buffer->Unlock();
        // Marks the 8 bytes written as the valid part; the buffer itself is as large as
        // outputBufferSize, 4096 by default.
        buffer->SetCurrentLength(sizeof frame);
        target->SetSampleTime(time);
    }

    std::mutex mutex;
    ComPtr<IMFAttributes> attributes;
    ComPtr<IMFMediaType> inputType;
    ComPtr<IMFMediaType> outputType;
    // The input waiting to be encoded; null means that ProcessInput will accept one.
    ComPtr<IMFSample> pending;
    std::vector<MFT_MESSAGE_TYPE> messages;
    std::deque<MediaEventType> events;
    bool firstOutput = true;
    // True from the stream change answer until the runner has set the output type again.
    bool streamChangePending = false;
    int inputs = 0;
    int outputs = 0;
};
