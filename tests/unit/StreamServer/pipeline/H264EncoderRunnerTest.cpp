/*
 * Checks how H264EncoderRunner chooses an encoder, configures it and moves frames from a camera
 * ring to an encoded ring. Most tests register a FakeTransform under a class id, call Setup, start
 * the runner's thread and then read what the fake recorded or what came out of the ring.
 * Registration has to precede Setup, because activating the transform is what fills the slot that
 * Register returned. Two tests need no transform and run the choosing functions on plain lists.
 */
#include "StreamServer/pipeline/H264EncoderRunner.h"

#include <gtest/gtest.h>

#include "Platform/Media/Startup.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "StreamServer/pipeline/MetricsEvaluator.h"
#include "tests/unit/StreamServer/pipeline/H264EncoderRunnerFakeTransform.h"
#include "tests/support/NoDirect3D.h"
#include "tests/support/TestLog.h"
#include "tests/support/WaitUntil.h"

namespace {

// A well-formed class id that is in none of the tables used here, so it stands for an unsupported
// encoder.
constexpr const char* kOtherClsid = "{11111111-2222-3333-4444-555555555555}";

GUID ClsidOf(const char* text) {
    GUID guid{};
    EXPECT_TRUE(GuidFromString(text, &guid)) << text;
    return guid;
}

// The tests tell encoders apart by class id alone, so all of them share one name.
EncoderInfo Info(const char* clsidText) {
    EncoderInfo info;
    info.friendlyName = "encoder";
    info.clsidString = clsidText;
    return info;
}

ComPtr<IMFMediaType> CameraType() {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.GetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 64, 48);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
    return type;
}

ComPtr<IMFSample> CameraFrame(LONGLONG time) {
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    ComPtr<IMFMediaBuffer> buffer;
    // NV12 takes 12 bits a pixel: 64 x 48 = 3072 bytes of luma plus 1536 of chroma, 4608 in all.
    // The size has to agree with CameraType.
    MFCreateMemoryBuffer(64 * 48 * 3 / 2, buffer.GetAddressOf());
    // A new memory buffer has a current length of 0, so without this the frame would count as
    // empty. The pixels are left unset because the fake reads only the sample time.
    buffer->SetCurrentLength(64 * 48 * 3 / 2);
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(time);
    return sample;
}

TEST(H264EncoderRunnerChooseTest, ChooseEncoderFollowsTableOrderThenEnumerationOrder) {
    const H264EncoderRunner::SupportedEncoders table{{Synchronous, H264EncoderRunner::kSyncEncoderClsid},
                                                     {Asynchronous, H264EncoderRunner::kAsyncEncoderClsid}};
    // The synchronous encoder's id in lower case. Ids are compared as text with case, so this one
    // must not match.
    const std::string lowerSync = "{6ca50344-051a-4ded-9779-a43305165e35}";
    struct Case {
        const char* name;
        std::vector<EncoderInfo> found;
        // Position in the found list, or -1 when nothing matches.
        int index;
        EncoderMode mode;
    };
    // The table's order wins over the order of discovery: with the asynchronous encoder at 0 and
    // the synchronous one at 1, the result is 1 because the table lists synchronous first.
    // Position in the list only decides between equals.
    const Case cases[] = {
        {"async listed first",
         {Info(H264EncoderRunner::kAsyncEncoderClsid), Info(H264EncoderRunner::kSyncEncoderClsid)},
         1,
         Synchronous},
        {"only async", {Info(kOtherClsid), Info(H264EncoderRunner::kAsyncEncoderClsid)}, 1, Asynchronous},
        {"two sync: first wins",
         {Info(H264EncoderRunner::kSyncEncoderClsid), Info(H264EncoderRunner::kSyncEncoderClsid)},
         0,
         Synchronous},
        {"only unsupported", {Info(kOtherClsid)}, -1, NotSelected},
        {"case differs", {Info(lowerSync.c_str())}, -1, NotSelected},
        {"none", {}, -1, NotSelected},
    };
    for (const Case& c : cases) {
        // Starts with a real mode, so the cases without a match prove that it is overwritten with
        // NotSelected.
        EncoderMode mode = Asynchronous;
        EXPECT_EQ(H264EncoderRunner::ChooseEncoder(table, c.found, &mode), c.index) << c.name;
        EXPECT_EQ(mode, c.mode) << c.name;
    }
}

class H264EncoderRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
    // The order matters: the thread ends, the runner lets go of its transform, the fakes are
    // unregistered and only then does the platform shut down. The runner may already be null,
    // since one test resets it itself.
    void TearDown() override {
        if (runner) {
            runner->Stop();
            EXPECT_TRUE(runner->WaitForThread(5000));
        }
        runner.reset();
        for (const GUID& clsid : registered) MFTUnregisterLocalByCLSID(clsid);
        MFShutdown();
    }

    // Registers a fake under clsidText; the returned slot receives the
    // transform when the runner activates it.
    std::shared_ptr<ComPtr<FakeTransform>> Register(const char* clsidText, FakeTransformOptions options) {
        // Shared with the activation function, which the registration keeps beyond this call. The
        // slot stays empty until a runner activates the transform, so an empty slot proves that an
        // encoder was not touched.
        auto slot = std::make_shared<ComPtr<FakeTransform>>();
        const GUID clsid = ClsidOf(clsidText);
        const MFT_REGISTER_TYPE_INFO output{MFMediaType_Video, MFVideoFormat_H264};
        const UINT32 flags =
            options.asynchronous ? (MFT_ENUM_FLAG_ASYNCMFT | MFT_ENUM_FLAG_HARDWARE) : MFT_ENUM_FLAG_SYNCMFT;
        // The slot keeps one reference to the new transform and a second one is detached for the
        // runner, so the test can still inspect the fake after the runner has released it.
        const HRESULT hr = MFTRegisterLocal(
            [slot, options](IMFTransform** out) {
                *slot = MakeComObject<FakeTransform>(options);
                *out = ComPtr<FakeTransform>(*slot).Detach();
                return S_OK;
            },
            MFT_CATEGORY_VIDEO_ENCODER, L"Fake H.264 encoder", clsid, flags, 0, nullptr, 1, &output);
        EXPECT_EQ(hr, S_OK);
        // Remembered so that TearDown removes it and later tests do not find this encoder.
        registered.push_back(clsid);
        return slot;
    }

    // Replaces the fixture's runner, so anything set on the earlier one is lost; call it before
    // Setup.
    void UseTable(H264EncoderRunner::SupportedEncoders table) {
        runner = H264EncoderRunner::CreateWithTableForTesting(std::move(table));
    }

    // Setup takes over the type's reference, so each call builds a new type and detaches it.
    ErrorCode SetupRunner() { return runner->Setup(CameraType().Detach(), &cameraRing, &encodedRing); }

    // Set: as on a machine without Direct3D.
    std::optional<NoDirect3D> noDirect3d;
    std::unique_ptr<H264EncoderRunner> runner = std::make_unique<H264EncoderRunner>();
    // The rings are declared after the runner and would be destroyed before it, so TearDown resets
    // the runner explicitly while they still exist.
    RingBufferIMFSample cameraRing{2};
    RingBufferIMFSample encodedRing{2};
    std::vector<GUID> registered;
};

// Hardware encoders come first; the software one is what the runner falls back to.
TEST_F(H264EncoderRunnerTest, AHardwareEncoderIsChosenAheadOfTheSoftwareOne) {
    auto asyncSlot = Register(H264EncoderRunner::kAsyncEncoderClsid, {.asynchronous = true});
    auto syncSlot = Register(H264EncoderRunner::kSyncEncoderClsid, {});
    ASSERT_EQ(SetupRunner(), Success);
    EXPECT_EQ(runner->GetEncoderMode(), Asynchronous);
    // The slot is filled only on activation, so an empty one shows that the second encoder was
    // left alone.
    EXPECT_FALSE(*syncSlot) << "the software encoder must not be activated";
    ASSERT_TRUE(*asyncSlot);
    EXPECT_EQ((*asyncSlot)->AttributeValue(MF_LOW_LATENCY), 1u);
    // An asynchronous transform refuses normal use until the client sets this attribute.
    EXPECT_EQ((*asyncSlot)->AttributeValue(MF_TRANSFORM_ASYNC_UNLOCK), 1u);
}

TEST_F(H264EncoderRunnerTest, TheX264ChoiceLeavesTheHardwareEncoderOut) {
    auto asyncSlot = Register(H264EncoderRunner::kAsyncEncoderClsid, {.asynchronous = true});
    auto syncSlot = Register(H264EncoderRunner::kSyncEncoderClsid, {});
    // The choice is made before Setup, because Setup is where the encoder gets selected.
    runner->SetStreamChoices({.encoder = EncoderChoice::X264});
    ASSERT_EQ(SetupRunner(), Success);
    EXPECT_EQ(runner->GetEncoderMode(), Synchronous);
    EXPECT_FALSE(*asyncSlot) << "the hardware encoder must not be activated";
    ASSERT_TRUE(*syncSlot);
    EXPECT_EQ((*syncSlot)->AttributeValue(MF_LOW_LATENCY), 1u);
    // A synchronous transform needs no unlocking, so the attribute was never set and reads as 0.
    EXPECT_EQ((*syncSlot)->AttributeValue(MF_TRANSFORM_ASYNC_UNLOCK), 0u);
    bool timedOut = true;
    // With a zero wait this succeeds only if the configuration was already complete when Setup
    // returned, which is how a synchronous encoder behaves.
    EXPECT_TRUE(runner->WaitForConfigComplete(0, &timedOut));
    EXPECT_FALSE(timedOut);
}

TEST_F(H264EncoderRunnerTest, OnlyUnsupportedEncodersGiveNotAvailable) {
    Register(kOtherClsid, {});
    // The table names a different id from the registered one, so an encoder is found but none is
    // supported.
    UseTable({{Synchronous, "{22222222-2222-3333-4444-555555555555}"}});
    const auto logStart = TestLogFile::Instance().Size();
    EXPECT_EQ(SetupRunner(), H264EncoderNotAvailable);
    const std::string log = TestLogFile::Instance().TextSince(logStart);
    EXPECT_NE(log.find("None of the available encoders is supported"), std::string::npos);
    EXPECT_NE(log.find("Supported H.264 encoder not available; cannot proceed"), std::string::npos);
    // No thread is started after a failed Setup.
    EXPECT_EQ(runner->Start(), nullptr);
}

TEST_F(H264EncoderRunnerTest, NullArgumentsAreRefusedAndTheTypeReferenceIsReleased) {
    Register(H264EncoderRunner::kSyncEncoderClsid, {});
    ComPtr<IMFMediaType> type = CameraType();
    // Setup consumes one reference even when it refuses its arguments, so the test adds one for it
    // to release.
    type->AddRef();
    EXPECT_EQ(runner->Setup(type.Get(), nullptr, &encodedRing), InvalidParameter);
    // The test's own reference plus this one makes 2; a leak in Setup would give 3.
    EXPECT_EQ(type->AddRef(), 2u) << "Setup must release the reference it was given";
    type->Release();
    EXPECT_EQ(runner->Setup(nullptr, &cameraRing, &encodedRing), InvalidParameter);
    type->AddRef();
    EXPECT_EQ(runner->Setup(type.Get(), &cameraRing, nullptr), InvalidParameter);
    EXPECT_EQ(type->AddRef(), 2u);
    type->Release();
}

TEST_F(H264EncoderRunnerTest, StreamIdsAndSliceControlVariantsAllSetUpAndEncode) {
    struct Case {
        const char* name;
        FakeTransformOptions options;
        UINT32 sliceMode;
        UINT32 sliceSize;
    };
    // The first two cases must end with the same slice settings whichever stream ids are in force.
    // In the third the transform has no ICodecAPI, so the fake's start values remain, and Setup
    // has to succeed all the same.
    const Case cases[] = {
        {"fixed stream ids (E_NOTIMPL)", {.streamIdsNotImplemented = true}, 1, 10000000},
        {"stream ids 3 and 7", {.streamIdsNotImplemented = false}, 1, 10000000},
        {"no slice control", {.sliceControl = false}, 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same class id is registered again in every round, which is why the round has to
        // remove it at its end.
        auto slot = Register(H264EncoderRunner::kSyncEncoderClsid, c.options);
        runner = std::make_unique<H264EncoderRunner>();
        RingBufferIMFSample inRing{2};
        RingBufferIMFSample outRing{2};
        ASSERT_EQ(runner->Setup(CameraType().Detach(), &inRing, &outRing), Success);
        // Read before Start, when no runner thread can be writing to the fake.
        EXPECT_EQ((*slot)->sliceMode, c.sliceMode);
        EXPECT_EQ((*slot)->sliceSize, c.sliceSize);
        // Queued before Start, so the thread finds its input waiting.
        ASSERT_TRUE(inRing.Push(CameraFrame(333333).Get()));
        ASSERT_NE(runner->Start(), nullptr);
        bool timedOut = false;
        IMFSample* encoded = outRing.AcquireReadBuffer(5000, &timedOut);
        ASSERT_NE(encoded, nullptr) << "the frame must come out on the configured stream ids";
        LONGLONG time = 0;
        EXPECT_EQ(encoded->GetSampleTime(&time), S_OK);
        EXPECT_EQ(time, 333333);
        runner->Stop();
        ASSERT_TRUE(runner->WaitForThread(5000));
        runner.reset();  // before its rings go out of scope
        MFTUnregisterLocalByCLSID(registered.back());
        // Taken off the list so that TearDown does not unregister it a second time.
        registered.pop_back();
    }
}

TEST_F(H264EncoderRunnerTest, SpsPpsComeFromTheSequenceHeaderAfterSynchronousSetup) {
    Register(H264EncoderRunner::kSyncEncoderClsid, {});
    ASSERT_EQ(SetupRunner(), Success);
    SpsPps spsPps{};
    ASSERT_TRUE(runner->GetSpsPps(&spsPps));
    // Both parts keep their start codes. The 17-byte header is split at the second one into 9
    // bytes of SPS and 8 of PPS.
    const std::vector<uint8_t> sps(spsPps.sps, spsPps.sps + spsPps.spsLength);
    const std::vector<uint8_t> pps(spsPps.pps, spsPps.pps + spsPps.ppsLength);
    EXPECT_EQ(sps, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xAB}));
    EXPECT_EQ(pps, (std::vector<uint8_t>{0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80}));
    // A null target is refused even though the parameters are available.
    EXPECT_FALSE(runner->GetSpsPps(nullptr));
    EXPECT_EQ(SetupRunner(), Success) << "a second Setup is answered with success";
}

TEST_F(H264EncoderRunnerTest, FullOutputRingSendsFramesToTheDiscardSampleAndCountsThem) {
    Register(H264EncoderRunner::kSyncEncoderClsid, {});
    ASSERT_EQ(SetupRunner(), Success);
    // A synchronous encoder writes into samples that it is given, so Setup has to equip the ring
    // with its own. The loop below relies on them to get write buffers.
    ASSERT_TRUE(encodedRing.HasOwnedSamples());
    // Fill the output ring so that no slot is free.
    for (int i = 0; i < 2; ++i) {
        bool timedOut = false;
        // Acquiring and releasing a slot marks it as filled without any content; doing that twice
        // leaves both slots waiting for a reader that never comes.
        ASSERT_NE(encodedRing.AcquireWriteBuffer(0, &timedOut), nullptr);
        encodedRing.ReleaseWriteBuffer();
    }
    MetricsEvaluator* metrics = MetricsEvaluator::GetInstance();
    // The counters are shared by the process, so only an increase over this value is meaningful.
    const uint32_t discardsBefore = metrics->GetCountersForTesting().encoderDiscards;
    // Tells the metrics about a frame with the same time stamp, 777, as the sample pushed next.
    metrics->StartFrame(777);
    ASSERT_TRUE(cameraRing.Push(CameraFrame(777).Get()));
    ASSERT_NE(runner->Start(), nullptr);
    // Encoding happens on the runner's thread, so the count has to be waited for.
    EXPECT_TRUE(WaitUntil([&] { return metrics->GetCountersForTesting().encoderDiscards > discardsBefore; }));
    // The encoded frame went elsewhere, so the two filled slots are still there.
    EXPECT_TRUE(encodedRing.IsFull());
}

TEST_F(H264EncoderRunnerTest, RestartSendsTheStartMessagesAgain) {
    auto slot = Register(H264EncoderRunner::kSyncEncoderClsid, {});
    ASSERT_EQ(SetupRunner(), Success);
    // Setup sends the first pair of start messages, so the first Start must not repeat them and
    // only the second one sends a new pair. With two end messages for each run that makes eight in
    // all.
    for (int run = 0; run < 2; ++run) {
        ASSERT_NE(runner->Start(), nullptr);
        runner->Stop();
        ASSERT_TRUE(runner->WaitForThread(5000));
    }
    const std::vector<MFT_MESSAGE_TYPE> expected{
        MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM,  // setup
        MFT_MESSAGE_NOTIFY_END_OF_STREAM,   MFT_MESSAGE_NOTIFY_END_STREAMING,    // first run
        MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM,  // second run
        MFT_MESSAGE_NOTIFY_END_OF_STREAM,   MFT_MESSAGE_NOTIFY_END_STREAMING,
    };
    EXPECT_EQ((*slot)->Messages(), expected);
}

TEST_F(H264EncoderRunnerTest, PausedEncoderFeedsNothingAndStopsPromptly) {
    auto slot = Register(H264EncoderRunner::kSyncEncoderClsid, {});
    ASSERT_EQ(SetupRunner(), Success);
    // Paused before Start, so the thread begins in that state and has no chance to take the
    // waiting frame.
    runner->Pause();
    ASSERT_TRUE(cameraRing.Push(CameraFrame(1).Get()));
    ASSERT_NE(runner->Start(), nullptr);
    // Leaves the thread time to feed the frame wrongly; checking at once would pass either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ((*slot)->Inputs(), 0);
    runner->Play();
    EXPECT_TRUE(WaitUntil([&] { return (*slot)->Inputs() == 1; }));
    // Stop is tried on a paused runner, whose thread must notice it without a Play first.
    runner->Pause();
    runner->Stop();
    EXPECT_TRUE(runner->WaitForThread(2000));
}

TEST_F(H264EncoderRunnerTest, AsynchronousEncoderCompletesItsConfigurationOnTheFirstStreamChange) {
    auto slot = Register(H264EncoderRunner::kAsyncEncoderClsid, {.asynchronous = true});
    // This table lists only the asynchronous encoder, so nothing else can be chosen.
    UseTable({{Asynchronous, H264EncoderRunner::kAsyncEncoderClsid}});
    ASSERT_EQ(SetupRunner(), Success);
    EXPECT_EQ(runner->GetEncoderMode(), Asynchronous);
    EXPECT_EQ((*slot)->AttributeValue(MF_TRANSFORM_ASYNC_UNLOCK), 1u);
    // Setup has passed a device manager that is not null to the transform.
    EXPECT_TRUE((*slot)->gotDeviceManager);
    EXPECT_FALSE(encodedRing.HasOwnedSamples()) << "this encoder provides its own samples";
    SpsPps spsPps{};
    EXPECT_FALSE(runner->GetSpsPps(&spsPps)) << "not configured before the stream change";
    bool timedOut = false;
    // A zero wait only asks for the present state. The configuration is still open, because the
    // fake reports its stream change at the first output, and that needs a frame and a running
    // thread.
    EXPECT_FALSE(runner->WaitForConfigComplete(0, &timedOut));
    EXPECT_TRUE(timedOut);

    ASSERT_TRUE(cameraRing.Push(CameraFrame(5000000).Get()));
    ASSERT_NE(runner->Start(), nullptr);
    // The pushed frame leads to the first output request, the fake answers with a stream change,
    // and the runner then reads the new type with its sequence header and completes the
    // configuration.
    ASSERT_TRUE(runner->WaitForConfigComplete(10000, &timedOut));
    ASSERT_TRUE(runner->GetSpsPps(&spsPps));
    EXPECT_EQ(spsPps.spsLength, 9);
    EXPECT_EQ(spsPps.ppsLength, 8);
    IMFSample* encoded = encodedRing.AcquireReadBuffer(5000, &timedOut);
    ASSERT_NE(encoded, nullptr);
    LONGLONG time = 0;
    encoded->GetSampleTime(&time);
    // The frame that triggered the stream change is not lost; it comes out afterwards with its own
    // time stamp.
    EXPECT_EQ(time, 5000000);
    encodedRing.ReleaseReadBuffer();
    runner->Stop();
    ASSERT_TRUE(runner->WaitForThread(2000)) << "an idle event queue must not block Stop";
    const auto messages = (*slot)->Messages();
    // Makes sure that there is a last message to look at: two from the start and the flush are the
    // least expected.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.back(), MFT_MESSAGE_COMMAND_FLUSH) << "the asynchronous run ends with a flush";
}

TEST_F(H264EncoderRunnerTest, AsynchronousEncoderWithoutEventGeneratorFailsSetup) {
    // Without IMFMediaEventGenerator the runner could not learn when this transform wants input or
    // has output, so Setup has to fail.
    Register(H264EncoderRunner::kAsyncEncoderClsid, {.asynchronous = true, .eventGenerator = false});
    UseTable({{Asynchronous, H264EncoderRunner::kAsyncEncoderClsid}});
    EXPECT_EQ(SetupRunner(), H264EncoderSetupFailed);
    EXPECT_EQ(runner->Start(), nullptr);
}

TEST_F(H264EncoderRunnerTest, AsynchronousEncoderWithoutDirect3DFailsSetup) {
    // Has to be in place before Setup, which is where the device manager is needed. The fixture
    // holds it, so it lasts through TearDown and ends with the test.
    noDirect3d.emplace();
    auto slot = Register(H264EncoderRunner::kAsyncEncoderClsid, {.asynchronous = true});
    UseTable({{Asynchronous, H264EncoderRunner::kAsyncEncoderClsid}});
    EXPECT_EQ(SetupRunner(), H264EncoderSetupFailed);
    // Reading through the slot shows that the transform was activated; Setup failed later, without
    // handing it a manager.
    EXPECT_FALSE((*slot)->gotDeviceManager);
    EXPECT_EQ(runner->Start(), nullptr);
}

}  // namespace

namespace {

// Which encoders are tried, in which order, for each choice.
TEST(H264EncoderRunnerCandidatesTest, HardwareFirstThenTheTablesChoice) {
    const H264EncoderRunner::SupportedEncoders table{{Synchronous, H264EncoderRunner::kSyncEncoderClsid},
                                                     {Asynchronous, H264EncoderRunner::kAsyncEncoderClsid}};
    // vaapi, v4l2m2m, the software encoder, an unsupported one.
    const std::vector<EncoderInfo> found = {Info(H264EncoderRunner::kAsyncEncoderClsid),
                                            Info(H264EncoderRunner::kAsyncEncoderClsid),
                                            Info(H264EncoderRunner::kSyncEncoderClsid), Info(kOtherClsid)};
    // Parallel to the found list: entry i is the URL of encoder i. A name marks a hardware path
    // and an empty string means there is none.
    const std::vector<std::string> urls = {"vaapi", "v4l2m2m", "", ""};
    struct Case {
        EncoderChoice choice;
        // Expected positions in the found list, in the order in which they should be tried.
        std::vector<size_t> order;
    };
    // Auto tries both hardware entries and then the software one. The unsupported encoder at 3
    // appears in no order, and a named choice leaves exactly one candidate with no fallback.
    const Case cases[] = {
        {EncoderChoice::Auto, {0, 1, 2}},
        {EncoderChoice::X264, {2}},
        {EncoderChoice::Vaapi, {0}},
        {EncoderChoice::V4l2M2m, {1}},
    };
    for (const Case& c : cases) {
        const auto order = H264EncoderRunner::OrderCandidates(table, found, urls, c.choice);
        std::vector<size_t> positions;
        for (const auto& candidate : order) {
            positions.push_back(candidate.index);
            // Position 2 is the only synchronous encoder in the list, so every other candidate
            // must be asynchronous.
            EXPECT_EQ(candidate.mode, candidate.index == 2 ? Synchronous : Asynchronous);
        }
        EXPECT_EQ(positions, c.order) << MediaChoices::EncoderName(c.choice);
    }
    // Without a hardware URL an asynchronous encoder is the table's second choice, behind the software one.
    const auto plain = H264EncoderRunner::OrderCandidates(table, found, {"", "", "", ""}, EncoderChoice::Auto);
    // With all URLs empty the asynchronous entries at 0 and 1 are not tried at all. The table
    // contributes only its best match, the synchronous encoder at 2.
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].index, 2u);
    // Nothing of the named kind here: nothing to try.
    EXPECT_TRUE(H264EncoderRunner::OrderCandidates(table, {found[2]}, {""}, EncoderChoice::Vaapi).empty());
}

}  // namespace
