#include "StreamServer/pipeline/MicrophoneRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "StreamCommon/MfUtils.h"
#include "tests/support/ErrorRecorder.h"
#include "tests/support/MediaPlatformScope.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/WaitUntil.h"

namespace {

// Takes every sample out of the ring; returns their sample times.
std::vector<LONGLONG> DrainRing(RingBufferIMFSample& ring) {
    std::vector<LONGLONG> times;
    bool timedOut = false;
    while (IMFSample* sample = ring.AcquireReadBuffer(0, &timedOut)) {
        LONGLONG time = -1;
        sample->GetSampleTime(&time);
        times.push_back(time);
        ring.ReleaseReadBuffer();
    }
    return times;
}

class MicrophoneRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { runner.SetErrorCallback(reported.Callback()); }
    void TearDown() override {
        runner.Stop();
        EXPECT_TRUE(runner.WaitForThread(5000));
    }
    std::vector<ErrorCode> Errors() { return reported.All(); }

    MediaPlatformScope platform;
    ScopedEnv devices{"NUV_TEST_DEVICES", "1"};
    RingBufferIMFSample ring{5};
    ErrorRecorder reported;
    MicrophoneRunner runner;
};

struct FormatCase {
    const char* microphone;  // NUV_TEST_MICROPHONE
    UINT32 sampleRate;
    UINT32 channels;
};

class MicrophoneFormatTest : public MicrophoneRunnerTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MicrophoneFormatTest, OutputIsSixteenBitPcmAtASupportedRateAndChannelCount) {
    const ScopedEnv format("NUV_TEST_MICROPHONE", GetParam().microphone);
    ASSERT_EQ(runner.Setup(&ring), Success);
    EXPECT_EQ(runner.GetSampleRate(), GetParam().sampleRate);
    EXPECT_EQ(runner.GetChannelCount(), GetParam().channels);
    const ComPtr<IMFMediaType> type = runner.GetOutputMediaType();
    ASSERT_TRUE(type);
    GUID subtype = GUID_NULL;
    UINT32 rate = 0, channels = 0, bits = 0;
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(subtype, MFAudioFormat_PCM);
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits), S_OK);
    EXPECT_EQ(bits, 16u);
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate), S_OK);
    EXPECT_EQ(rate, GetParam().sampleRate);
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels), S_OK);
    EXPECT_EQ(channels, GetParam().channels);
    // The frame layout follows the output, not the native device.
    UINT32 blockAlignment = 0, bytesPerSecond = 0;
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &blockAlignment), S_OK);
    EXPECT_EQ(blockAlignment, 2 * GetParam().channels);
    EXPECT_EQ(type->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &bytesPerSecond), S_OK);
    EXPECT_EQ(bytesPerSecond, 2 * GetParam().channels * GetParam().sampleRate);
}

INSTANTIATE_TEST_SUITE_P(TestMicrophone, MicrophoneFormatTest,
                         ::testing::Values(FormatCase{"16000x1", 44100, 1}, FormatCase{"48000x2", 48000, 2},
                                           FormatCase{"44100x2", 44100, 2}, FormatCase{"48000x1", 48000, 1},
                                           FormatCase{"44100x4", 44100, 2}, FormatCase{"48000x8", 48000, 6},
                                           FormatCase{"48000x6", 48000, 6}, FormatCase{"22050x3", 44100, 2}));

TEST_F(MicrophoneRunnerTest, SecondSetupKeepsTheFirstFormat) {
    {
        const ScopedEnv format("NUV_TEST_MICROPHONE", "48000x2");
        ASSERT_EQ(runner.Setup(&ring), Success);
    }
    const ComPtr<IMFMediaType> first = runner.GetOutputMediaType();
    const ScopedEnv format("NUV_TEST_MICROPHONE", "16000x1");
    EXPECT_EQ(runner.Setup(&ring), Success);
    EXPECT_EQ(runner.GetSampleRate(), 48000u);
    EXPECT_EQ(runner.GetOutputMediaType().Get(), first.Get());
}

TEST_F(MicrophoneRunnerTest, NoMicrophoneFailsSetup) {
    const ScopedEnv noDevices("NUV_TEST_DEVICES", std::nullopt);
    if (ComPtr<IMFActivate>::Attach(MfUtils::GetSourceDevice(SourceDeviceType::Audio, 0)))
        GTEST_SKIP() << "this machine has an audio capture device";
    EXPECT_EQ(runner.Setup(&ring), MicrophoneError);
    EXPECT_FALSE(runner.IsSetupDone());
    EXPECT_FALSE(runner.GetOutputMediaType());
    EXPECT_EQ(runner.Start(), nullptr);
}

TEST_F(MicrophoneRunnerTest, CapturedSamplesArriveStampedInOrderAndStopIsPrompt) {
    ASSERT_EQ(runner.Setup(&ring), Success);
    ASSERT_NE(runner.Start(), nullptr);
    std::vector<LONGLONG> times;
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<LONGLONG> more = DrainRing(ring);
        times.insert(times.end(), more.begin(), more.end());
        return times.size() >= 20;
    }));
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GT(times[i], times[i - 1]) << "sample " << i;

    const auto stopAt = std::chrono::steady_clock::now();
    runner.Stop();
    ASSERT_TRUE(runner.WaitForThread(1500));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(1500));
    EXPECT_FALSE(runner.IsStopRequested());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MicrophoneRunnerTest, FullRingDropsSamplesAndCaptureGoesOn) {
    ASSERT_EQ(runner.Setup(&ring), Success);
    ASSERT_NE(runner.Start(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return ring.IsFull(); }));
    // Several chunks are refused meanwhile. Paused, so the slots freed by
    // the drain are not refilled while it runs; a read in progress ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    runner.Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<LONGLONG> held = DrainRing(ring);
    ASSERT_EQ(held.size(), 5u);
    // Capture goes on into the freed slots.
    runner.Play();
    ASSERT_TRUE(WaitUntil([&] { return !ring.IsEmpty(); }));
    const std::vector<LONGLONG> later = DrainRing(ring);
    ASSERT_FALSE(later.empty());
    EXPECT_GT(later.front(), held.back());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MicrophoneRunnerTest, PausedRunnerReadsNothingAndStopEndsIt) {
    ASSERT_EQ(runner.Setup(&ring), Success);
    ASSERT_NE(runner.Start(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !ring.IsEmpty(); }));
    runner.Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a read in progress completes
    DrainRing(ring);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(ring.IsEmpty());
    runner.Play();
    EXPECT_TRUE(WaitUntil([&] { return !ring.IsEmpty(); }));
    runner.Pause();
    runner.Stop();
    EXPECT_TRUE(runner.WaitForThread(1500));
}

TEST_F(MicrophoneRunnerTest, RestartAfterStopCapturesAgain) {
    ASSERT_EQ(runner.Setup(&ring), Success);
    ASSERT_NE(runner.Start(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !ring.IsEmpty(); }));
    runner.Stop();
    ASSERT_TRUE(runner.WaitForThread(5000));
    DrainRing(ring);
    ASSERT_NE(runner.Start(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return !ring.IsEmpty(); }));
}

TEST_F(MicrophoneRunnerTest, MicrophoneThatFailsMidStreamIsReportedOnceAndEndsTheThread) {
    const ScopedEnv failAfter("NUV_TEST_MICROPHONE_FAIL_AFTER_MS", "200");
    ASSERT_EQ(runner.Setup(&ring), Success);
    ASSERT_NE(runner.Start(), nullptr);
    // Keep the ring drained so the failure, not the ring, ends the capture.
    ASSERT_TRUE(WaitUntil([&] {
        DrainRing(ring);
        return runner.WaitForThread(0);
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Errors(), std::vector<ErrorCode>{MicrophoneError});
}

}  // namespace
