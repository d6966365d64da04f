#include "StreamServer/pipeline/AacEncoderRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Media/Collection.h"
#include "Platform/Media/MediaEvent.h"
#include "StreamServer/rtcp/RtcpWallClock.h"
#include "tests/support/ErrorRecorder.h"
#include "tests/support/SampleBytes.h"
#include "tests/support/WaitUntil.h"

namespace {

constexpr CLSID kFakeClsid{0x5d1c7e2a, 0x33b0, 0x4f61, {0x9a, 0x12, 0x6e, 0x0c, 0x4b, 0x7d, 0x21, 0x90}};
constexpr DWORD kFakeOutputSize = 1536;

// What the fake encoder does and what it was asked; the test owns it.
struct FakeScript {
    HRESULT setInputResult = S_OK;
    HRESULT beginResult = S_OK;
    HRESULT processInputResult = S_OK;
    HRESULT processOutputResult = S_OK;
    DWORD outputFlags = 0;
    int framesPerInput = 1;
    bool attachEvents = false;

    std::mutex mutex;
    std::vector<std::string> calls;  // "FLUSH", "BEGIN", "END", "INPUT"
    ComPtr<IMFMediaType> inputType;
    ComPtr<IMFMediaType> outputType;
    std::atomic<int> created{0};
    std::atomic<int> inputs{0};
    std::atomic<LONGLONG> lastInputTime{-1};
    std::atomic<int> outputs{0};
    ComPtr<IMFCollection> lastEvents;

    void Record(const char* call) {
        std::lock_guard lock(mutex);
        calls.emplace_back(call);
    }
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

FakeScript* script = nullptr;

// A synchronous PCM -> AAC transform that turns each input into
// framesPerInput frames of 4 bytes (frame number, then "AAC").
class FakeAacEncoder final : public ComBase<IMFTransform> {
public:
    HRESULT GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetStreamCount(DWORD* in, DWORD* out) override {
        *in = *out = 1;
        return S_OK;
    }
    HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override { return E_NOTIMPL; }
    HRESULT GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
        *info = MFT_OUTPUT_STREAM_INFO{script->outputFlags, kFakeOutputSize, 0};
        return S_OK;
    }
    HRESULT GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT SetInputType(DWORD, IMFMediaType* type, DWORD) override {
        script->inputType = type;
        return script->setInputResult;
    }
    HRESULT SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        script->outputType = type;
        return S_OK;
    }
    HRESULT GetInputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT GetOutputCurrentType(DWORD, IMFMediaType**) override { return E_NOTIMPL; }
    HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
        switch (message) {
            case MFT_MESSAGE_COMMAND_FLUSH:
                pending = 0;
                script->Record("FLUSH");
                return S_OK;
            case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING: script->Record("BEGIN"); return script->beginResult;
            case MFT_MESSAGE_NOTIFY_END_STREAMING: script->Record("END"); return S_OK;
            default: return S_OK;
        }
    }
    HRESULT ProcessInput(DWORD, IMFSample* sample, DWORD) override {
        script->Record("INPUT");
        ++script->inputs;
        if (FAILED(script->processInputResult)) return script->processInputResult;
        sample->GetSampleTime(&time);
        script->lastInputTime = time;
        pending += script->framesPerInput;
        return S_OK;
    }
    HRESULT ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER* out, DWORD* status) override {
        *status = 0;
        if (pending == 0) return MF_E_TRANSFORM_NEED_MORE_INPUT;
        if (FAILED(script->processOutputResult)) return script->processOutputResult;
        --pending;
        ComPtr<IMFSample> sample(out->pSample);
        if (script->outputFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) {
            if (out->pSample != nullptr) return E_INVALIDARG;  // such an encoder is given no sample
            ComPtr<IMFMediaBuffer> buffer;
            MFCreateSample(sample.GetAddressOf());
            MFCreateMemoryBuffer(kFakeOutputSize, buffer.GetAddressOf());
            sample->AddBuffer(buffer.Get());
        } else if (out->pSample == nullptr) {
            return E_POINTER;
        }
        WriteFrame(sample.Get(), static_cast<BYTE>(script->outputs++));
        if (script->outputFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) out->pSample = sample.Detach();
        if (script->attachEvents) AttachEvents(out);
        return S_OK;
    }

private:
    void WriteFrame(IMFSample* sample, BYTE number) {
        ComPtr<IMFMediaBuffer> buffer;
        sample->GetBufferByIndex(0, buffer.GetAddressOf());
        BYTE* data = nullptr;
        buffer->Lock(&data, nullptr, nullptr);
        const BYTE frame[] = {number, 'A', 'A', 'C'};
        std::copy(std::begin(frame), std::end(frame), data);
        buffer->Unlock();
        buffer->SetCurrentLength(sizeof(frame));
        sample->SetSampleTime(time);
    }
    static void AttachEvents(MFT_OUTPUT_DATA_BUFFER* out) {
        ComPtr<IMFCollection> events;
        MFCreateCollection(events.GetAddressOf());
        ComPtr<IMFMediaEvent> event;
        MFCreateMediaEvent(MEUnknown, GUID_NULL, S_OK, nullptr, event.GetAddressOf());
        events->AddElement(event.Get());
        script->lastEvents = events;
        out->pEvents = events.Detach();
    }

    int pending = 0;
    LONGLONG time = 0;
};

ComPtr<IMFMediaType> PcmType(UINT32 rate, UINT32 channels) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 2 * channels);
    return type;
}

ComPtr<IMFSample> PcmSample(LONGLONG time) {
    ComPtr<IMFSample> sample;
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateSample(sample.GetAddressOf());
    MFCreateMemoryBuffer(4096, buffer.GetAddressOf());
    buffer->SetCurrentLength(4096);
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    return sample;
}

// Reads the encoded ring like the RTP sender: the first byte of each frame.
std::vector<int> DrainEncoded(RingBufferIMFSample& ring) {
    std::vector<int> frames;
    bool timedOut = false;
    while (IMFSample* sample = ring.AcquireReadBuffer(0, &timedOut)) {
        const std::vector<uint8_t> bytes = SampleBytes(sample);
        frames.push_back(bytes.size() == 4 ? bytes[0] : -1);
        ring.ReleaseReadBuffer();
    }
    return frames;
}

// Drains the ring as frames arrive until `count` were read; false when they
// did not come in time.
bool CollectEncoded(RingBufferIMFSample& ring, size_t count, std::vector<int>* frames) {
    return WaitUntil([&] {
        const std::vector<int> more = DrainEncoded(ring);
        frames->insert(frames->end(), more.begin(), more.end());
        return frames->size() == count;
    });
}

class AacEncoderRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        script = &fake;
        const MFT_REGISTER_TYPE_INFO in{MFMediaType_Audio, MFAudioFormat_PCM};
        const MFT_REGISTER_TYPE_INFO out{MFMediaType_Audio, MFAudioFormat_AAC};
        ASSERT_EQ(
            MFTRegisterLocal(
                [](IMFTransform** transform) {
                    ++script->created;
                    *transform = MakeComObject<FakeAacEncoder>().Detach();
                    return S_OK;
                },
                MFT_CATEGORY_AUDIO_ENCODER, L"fake AAC encoder", kFakeClsid, MFT_ENUM_FLAG_SYNCMFT, 1, &in, 1, &out),
            S_OK);
        runner.SetErrorCallback(reported.Callback());
    }
    void TearDown() override {
        runner.Stop();
        EXPECT_TRUE(runner.WaitForThread(5000));
        MFTUnregisterLocalByCLSID(kFakeClsid);
    }

    ErrorCode SetupRunner(UINT32 channels = 2) {
        return runner.Setup(PcmType(48000, channels).Get(), &microphoneRing, &encodedRing);
    }
    std::vector<ErrorCode> Errors() { return reported.All(); }
    void PushInput(LONGLONG time) { ASSERT_TRUE(microphoneRing.Push(PcmSample(time).Get())); }

    FakeScript fake;
    RingBufferIMFSample microphoneRing{5};
    RingBufferIMFSample encodedRing{10};
    ErrorRecorder reported;
    AacEncoderRunner runner;
};

struct OutputTypeCase {
    UINT32 channels;
    UINT32 averageBytesPerSecond;
};

class AacEncoderOutputTypeTest : public AacEncoderRunnerTest, public ::testing::WithParamInterface<OutputTypeCase> {};

TEST_P(AacEncoderOutputTypeTest, SetupGivesTheEncoderTheAacTypeOfTheMicrophone) {
    ASSERT_EQ(SetupRunner(GetParam().channels), Success);
    ASSERT_TRUE(fake.outputType);
    GUID subtype = GUID_NULL;
    UINT32 value = 0;
    EXPECT_EQ(fake.outputType->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(subtype, MFAudioFormat_AAC);
    EXPECT_EQ(fake.outputType->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &value), S_OK);
    EXPECT_EQ(value, GetParam().averageBytesPerSecond);
    EXPECT_EQ(fake.outputType->GetUINT32(MF_MT_AAC_PAYLOAD_TYPE, &value), S_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(fake.outputType->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &value), S_OK);
    EXPECT_EQ(value, 16u);
    // Copied from the microphone's type.
    EXPECT_EQ(fake.outputType->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &value), S_OK);
    EXPECT_EQ(value, 48000u);
    EXPECT_EQ(fake.outputType->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &value), S_OK);
    EXPECT_EQ(value, GetParam().channels);
    // The input side keeps the PCM type.
    ASSERT_TRUE(fake.inputType);
    EXPECT_EQ(fake.inputType->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(subtype, MFAudioFormat_PCM);
}

INSTANTIATE_TEST_SUITE_P(Channels, AacEncoderOutputTypeTest,
                         ::testing::Values(OutputTypeCase{1, 12000}, OutputTypeCase{2, 12000},
                                           OutputTypeCase{6, 72000}));

TEST_F(AacEncoderRunnerTest, SetupPreallocatesOneEncoderSizedSamplePerSlotAndBeginsStreaming) {
    ASSERT_EQ(SetupRunner(), Success);
    EXPECT_TRUE(encodedRing.HasOwnedSamples());
    EXPECT_EQ(fake.Calls(), std::vector<std::string>{"BEGIN"});
    bool timedOut = false;
    IMFSample* slot = encodedRing.AcquireWriteBuffer(0, &timedOut);
    ASSERT_NE(slot, nullptr);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(slot->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    DWORD maxLength = 0;
    buffer->GetMaxLength(&maxLength);
    EXPECT_EQ(maxLength, kFakeOutputSize);
}

TEST_F(AacEncoderRunnerTest, SecondSetupKeepsTheFirstEncoder) {
    ASSERT_EQ(SetupRunner(), Success);
    EXPECT_EQ(SetupRunner(6), Success);
    EXPECT_EQ(fake.created.load(), 1);
    UINT32 channels = 0;
    fake.outputType->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels);
    EXPECT_EQ(channels, 2u);
}

TEST_F(AacEncoderRunnerTest, NullArgumentsAreRefused) {
    const ComPtr<IMFMediaType> type = PcmType(48000, 2);
    EXPECT_EQ(runner.Setup(nullptr, &microphoneRing, &encodedRing), InvalidParameter);
    EXPECT_EQ(runner.Setup(type.Get(), nullptr, &encodedRing), InvalidParameter);
    EXPECT_EQ(runner.Setup(type.Get(), &microphoneRing, nullptr), InvalidParameter);
    EXPECT_FALSE(runner.IsSetupDone());
    EXPECT_EQ(fake.created.load(), 0);
}

TEST_F(AacEncoderRunnerTest, SetupHoldsTheMediaTypeOnlyForTheCall) {
    const ComPtr<IMFMediaType> type = PcmType(48000, 2);
    const ULONG before = type->AddRef() - 1;
    type->Release();
    ASSERT_EQ(runner.Setup(type.Get(), &microphoneRing, &encodedRing), Success);
    fake.inputType = nullptr;  // the fake's own reference
    const ULONG after = type->AddRef() - 1;
    type->Release();
    EXPECT_EQ(after, before);
}

TEST_F(AacEncoderRunnerTest, EncoderRefusalsFailSetup) {
    fake.setInputResult = MF_E_INVALIDMEDIATYPE;
    EXPECT_EQ(SetupRunner(), AacEncoderSetupFailed);
    EXPECT_FALSE(runner.IsSetupDone());

    AacEncoderRunner second;
    fake.setInputResult = S_OK;
    fake.beginResult = E_FAIL;
    RingBufferIMFSample otherRing{10};
    EXPECT_EQ(second.Setup(PcmType(48000, 2).Get(), &microphoneRing, &otherRing), AacEncoderSetupFailed);
    EXPECT_FALSE(second.IsSetupDone());
}

TEST_F(AacEncoderRunnerTest, EveryFrameOfAnInputReachesTheEncodedRingInOrder) {
    fake.framesPerInput = 3;
    ASSERT_EQ(SetupRunner(), Success);
    ASSERT_NE(runner.Start(), nullptr);
    PushInput(100);
    PushInput(200);
    ASSERT_TRUE(WaitUntil([&] { return fake.outputs.load() == 6; }));
    ASSERT_TRUE(WaitUntil([&] { return microphoneRing.IsEmpty(); }));
    EXPECT_EQ(DrainEncoded(encodedRing), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(AacEncoderRunnerTest, RestartFlushesAndBeginsAgainButTheFirstRunDoesNot) {
    ASSERT_EQ(SetupRunner(), Success);
    ASSERT_NE(runner.Start(), nullptr);
    PushInput(1);
    ASSERT_TRUE(WaitUntil([&] { return fake.outputs.load() == 1; }));
    runner.Stop();
    ASSERT_TRUE(runner.WaitForThread(5000));
    ASSERT_NE(runner.Start(), nullptr);
    PushInput(2);
    ASSERT_TRUE(WaitUntil([&] { return fake.outputs.load() == 2; }));
    runner.Stop();
    ASSERT_TRUE(runner.WaitForThread(5000));
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"BEGIN", "INPUT", "END", "FLUSH", "BEGIN", "INPUT", "END"}));
}

TEST_F(AacEncoderRunnerTest, FullEncodedRingHoldsTheEncoderWithoutDroppingFrames) {
    RingBufferIMFSample smallRing{2};
    ASSERT_EQ(runner.Setup(PcmType(48000, 2).Get(), &microphoneRing, &smallRing), Success);
    ASSERT_NE(runner.Start(), nullptr);
    for (int i = 0; i < 5; ++i) PushInput(i);
    // Two frames fill the ring; draining then waits for a slot before it
    // asks for more output, so no further input is read.
    ASSERT_TRUE(WaitUntil([&] { return smallRing.IsFull() && fake.inputs.load() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(fake.inputs.load(), 2);
    EXPECT_FALSE(microphoneRing.IsEmpty());

    std::vector<int> frames;
    ASSERT_TRUE(CollectEncoded(smallRing, 5, &frames));
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(AacEncoderRunnerTest, ProcessInputFailureIsReportedOnceAndEndsTheThread) {
    fake.processInputResult = E_FAIL;
    ASSERT_EQ(SetupRunner(), Success);
    ASSERT_NE(runner.Start(), nullptr);
    PushInput(1);
    PushInput(2);
    ASSERT_TRUE(runner.WaitForThread(5000));
    EXPECT_EQ(Errors(), std::vector<ErrorCode>{MediaFoundationError});
    EXPECT_EQ(fake.inputs.load(), 1);
    // The encoder is told the stream ended, so the next run starts emptied.
    EXPECT_EQ(fake.Calls().back(), "END");
}

TEST_F(AacEncoderRunnerTest, ProcessOutputFailuresAreReportedOncePerRunAndInputGoesOn) {
    fake.processOutputResult = E_UNEXPECTED;
    ASSERT_EQ(SetupRunner(), Success);
    ASSERT_NE(runner.Start(), nullptr);
    for (int i = 0; i < 3; ++i) PushInput(i);
    ASSERT_TRUE(WaitUntil([&] { return fake.inputs.load() == 3; }));
    EXPECT_EQ(Errors(), std::vector<ErrorCode>{MediaFoundationError});
    EXPECT_TRUE(encodedRing.IsEmpty());
}

TEST_F(AacEncoderRunnerTest, EncoderThatProvidesSamplesHasThemPushedIntoThePlainRing) {
    fake.outputFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
    fake.framesPerInput = 2;
    ASSERT_EQ(SetupRunner(), Success);
    EXPECT_FALSE(encodedRing.HasOwnedSamples());
    ASSERT_NE(runner.Start(), nullptr);
    PushInput(1);
    ASSERT_TRUE(WaitUntil([&] { return fake.outputs.load() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return !encodedRing.IsEmpty(); }));
    std::vector<int> frames;
    ASSERT_TRUE(CollectEncoded(encodedRing, 2, &frames));
    EXPECT_EQ(frames, (std::vector<int>{0, 1}));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(AacEncoderRunnerTest, EventsOfAnOutputAreHandedOnAndReleased) {
    fake.attachEvents = true;
    ASSERT_EQ(SetupRunner(), Success);
    ASSERT_NE(runner.Start(), nullptr);
    PushInput(1);
    ASSERT_TRUE(WaitUntil([&] { return fake.outputs.load() == 1 && !encodedRing.IsEmpty(); }));
    runner.Stop();
    ASSERT_TRUE(runner.WaitForThread(5000));
    ASSERT_TRUE(fake.lastEvents);
    // Only the test's reference is left.
    EXPECT_EQ(fake.lastEvents->AddRef(), 2u);
    fake.lastEvents->Release();
}

TEST_F(AacEncoderRunnerTest, PausedRunnerLeavesInputInTheRingAndStopEndsIt) {
    ASSERT_EQ(SetupRunner(), Success);
    runner.Pause();
    ASSERT_NE(runner.Start(), nullptr);
    PushInput(RtcpWallClock::CaptureNow() + 10000000);  // captured after the Play below
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(fake.inputs.load(), 0);
    runner.Play();
    ASSERT_TRUE(WaitUntil([&] { return fake.inputs.load() == 1; }));
    runner.Pause();
    runner.Stop();
    EXPECT_TRUE(runner.WaitForThread(1500));
}

// What the encoder held at a pause was captured before it: the resumed
// stream starts from an emptied encoder, once per pause.
TEST_F(AacEncoderRunnerTest, PauseFlushesTheEncoderOnce) {
    ASSERT_EQ(SetupRunner(), Success);
    ASSERT_NE(runner.Start(), nullptr);
    PushInput(1);
    ASSERT_TRUE(WaitUntil([&] { return fake.outputs.load() == 1; }));
    runner.Pause();
    const auto flushed = [&] {
        const auto calls = fake.Calls();
        return std::count(calls.begin(), calls.end(), "FLUSH") > 0;
    };
    ASSERT_TRUE(WaitUntil(flushed));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    runner.Play();
    PushInput(RtcpWallClock::CaptureNow());
    ASSERT_TRUE(WaitUntil([&] { return fake.outputs.load() == 2; }));
    runner.Stop();
    ASSERT_TRUE(runner.WaitForThread(5000));
    EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"BEGIN", "INPUT", "FLUSH", "INPUT", "END"}));
}

// A chunk the microphone delivered before the pause but the encoder had not
// taken yet would come out mixed into the first fresh units.
TEST_F(AacEncoderRunnerTest, ChunksCapturedBeforeTheResumeAreNotEncoded) {
    ASSERT_EQ(SetupRunner(), Success);
    ASSERT_NE(runner.Start(), nullptr);
    const LONGLONG beforePause = RtcpWallClock::CaptureNow();
    runner.Pause();
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = fake.Calls();
        return std::count(calls.begin(), calls.end(), "FLUSH") > 0;
    }));
    PushInput(beforePause - 200000);  // two 20 ms chunks delivered before the pause
    PushInput(beforePause);
    runner.Play();
    const LONGLONG fresh = RtcpWallClock::CaptureNow();
    PushInput(fresh);
    std::vector<int> frames;
    ASSERT_TRUE(CollectEncoded(encodedRing, 1, &frames));
    runner.Stop();
    ASSERT_TRUE(runner.WaitForThread(5000));
    EXPECT_EQ(fake.inputs.load(), 1);
    EXPECT_EQ(fake.lastInputTime.load(), fresh);
}

}  // namespace
