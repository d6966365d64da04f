/*
 * Plays the source reader by calling OnReadSample directly, then looks at the two places where a
 * completion shows: the two-slot ring that receives the frame, and the status and end-of-stream
 * flag that Wait hands out. The callback is given the addresses of an event and a ring that the
 * test owns, so both must outlive it. One test leaves the fixture and lets a second thread deliver
 * frames while Detach runs, because that guarantee only means something under concurrency.
 */
#include "StreamServer/pipeline/CameraCallback.h"

#include <gtest/gtest.h>

#include <thread>

#include "StreamServer/pipeline/MetricsEvaluator.h"

namespace {

ComPtr<IMFSample> Frame() {
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    return sample;
}

class CameraCallbackTest : public ::testing::Test {
protected:
    Event sampleEvent{false, false};
    RingBufferIMFSample ring{2};
    // Declared last, so it is destroyed before the event and the ring whose addresses it was
    // given.
    ComPtr<CameraCallback> callback = MakeComObject<CameraCallback>(&sampleEvent, &ring);
};

TEST_F(CameraCallbackTest, QueuesTheReaderSampleItselfStampedWithTheReadTime) {
    ComPtr<IMFSample> sample = Frame();
    EXPECT_EQ(callback->OnReadSample(S_OK, 0, 0, 1234567, sample.Get()), S_OK);
    bool timedOut = false;
    IMFSample* queued = ring.AcquireReadBuffer(0, &timedOut);
    EXPECT_EQ(queued, sample.Get()) << "the frame is queued by reference, not copied";
    LONGLONG time = 0;
    EXPECT_EQ(queued->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 1234567);
    // Starts as true so that the check below proves Wait wrote the flag.
    bool endOfStream = true;
    EXPECT_EQ(callback->Wait(0, &endOfStream), S_OK);
    EXPECT_FALSE(endOfStream);
}

TEST_F(CameraCallbackTest, FullRingDropsTheFrameAndCountsACameraDiscard) {
    MetricsEvaluator* metrics = MetricsEvaluator::GetInstance();
    ComPtr<IMFSample> frames[3] = {Frame(), Frame(), Frame()};
    // The metrics object is shared by the whole process, so the test compares against the count
    // before its own frames.
    const uint32_t before = metrics->GetCountersForTesting().cameraDiscards;
    // Nothing reads the ring, so its two slots take the first two frames and the third one finds
    // it full: exactly one discard.
    for (auto& frame : frames) callback->OnReadSample(S_OK, 0, 0, 10, frame.Get());
    EXPECT_EQ(metrics->GetCountersForTesting().cameraDiscards, before + 1);
    EXPECT_TRUE(ring.IsFull());
    // AddRef returns the new count: one reference held by the array plus this one makes 2. A
    // reference leaked on the drop path would give 3.
    EXPECT_EQ(frames[2]->AddRef(), 2u) << "the dropped frame keeps no extra reference";
    frames[2]->Release();
}

TEST_F(CameraCallbackTest, WaitReportsCompletionStatusEndOfStreamAndTimeOut) {
    struct Case {
        const char* name;
        HRESULT status;
        DWORD flags;
        HRESULT expected;
        bool endOfStream;
    };
    const Case cases[] = {
        {"failure status", MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED, 0, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED, false},
        {"end of stream", S_OK, MF_SOURCE_READERF_ENDOFSTREAM, S_OK, true},
        {"stream tick", S_OK, MF_SOURCE_READERF_STREAMTICK, S_OK, false},
    };
    for (const Case& c : cases) {
        // Each case gets its own callback, so a status or flag left by the case before cannot
        // answer for it.
        auto fresh = MakeComObject<CameraCallback>(&sampleEvent, &ring);
        fresh->OnReadSample(c.status, 0, c.flags, 0, nullptr);
        // Starts as the opposite of the expected value, so a Wait that leaves the flag untouched
        // fails the case.
        bool endOfStream = !c.endOfStream;
        EXPECT_EQ(fresh->Wait(1000, &endOfStream), c.expected) << c.name;
        EXPECT_EQ(endOfStream, c.endOfStream) << c.name;
    }
    bool endOfStream = true;
    // This callback has had no completion, so its Wait must give up with E_PENDING although it
    // shares its event with the callbacks used above.
    EXPECT_EQ(callback->Wait(20, &endOfStream), E_PENDING);
    EXPECT_FALSE(endOfStream);
    EXPECT_TRUE(ring.IsEmpty());
}

TEST_F(CameraCallbackTest, DetachedCallbackDropsLateCompletionsUntilAttachedAgain) {
    callback->Detach();
    ComPtr<IMFSample> late = Frame();
    // A late completion still gets S_OK, but it must neither queue the frame nor signal the event.
    EXPECT_EQ(callback->OnReadSample(S_OK, 0, 0, 5, late.Get()), S_OK);
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_FALSE(sampleEvent.IsSet());
    callback->Attach();
    callback->OnReadSample(S_OK, 0, 0, 6, late.Get());
    EXPECT_FALSE(ring.IsEmpty());
}

// Counts every Push, accepted or not.
class CountingRing final : public RingBufferIMFSample {
public:
    CountingRing() : RingBufferIMFSample(2) {}
    bool Push(IMFSample* item) override {
        // Counted before the base class decides. Nobody empties this ring, so accepted pushes
        // would stop at 2 and the test's wait for 10 would never end.
        ++pushes;
        return RingBufferIMFSample::Push(item);
    }
    std::atomic<int> pushes{0};
};

TEST(CameraCallbackDetachTest, NoCompletionTouchesTheRingOnceDetachHasReturned) {
    // A reader thread keeps delivering frames while the runner detaches.
    Event sampleEvent{false, false};
    CountingRing ring;
    auto callback = MakeComObject<CameraCallback>(&sampleEvent, &ring);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            ComPtr<IMFSample> frame = Frame();
            callback->OnReadSample(S_OK, 0, 0, 1, frame.Get());
        }
    });
    while (ring.pushes < 10) std::this_thread::yield();
    callback->Detach();
    // Read only after Detach has returned. A completion still under way at that moment would raise
    // the count later and fail the final comparison.
    const int pushesAtDetach = ring.pushes;
    // Gives the reader thread time for many more calls while detached; stopping it at once would
    // prove little.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    reader.join();
    EXPECT_EQ(ring.pushes, pushesAtDetach);
}

TEST_F(CameraCallbackTest, AnswersOnlyItsOwnInterfaces) {
    ComPtr<IMFSourceReaderCallback> asCallback;
    EXPECT_EQ(callback.As(&asCallback), S_OK);
    EXPECT_EQ(asCallback.Get(), static_cast<IMFSourceReaderCallback*>(callback.Get()));
    ComPtr<IMFSample> notASample;
    EXPECT_EQ(callback.As(&notASample), E_NOINTERFACE);
    EXPECT_EQ(callback->OnFlush(0), S_OK);
    EXPECT_EQ(callback->OnEvent(0, nullptr), S_OK);
}

}  // namespace
