/*
 * Runs a real CameraRunner thread on a test camera described by environment variables and acts as
 * the consumer of its two-slot ring. Setup chooses the media type, Start launches the thread, and
 * frames then reach the ring until Pause, Stop or a camera failure ends them. The environment
 * belongs to the whole process, so the fixture sets it before every test, and a test that needs
 * something else changes it before calling Setup.
 */
#include "StreamServer/pipeline/CameraRunner.h"

#include <gtest/gtest.h>

#include "Platform/Media/Startup.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/TestLog.h"

namespace {

bool SystemCameraPresent() {
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        // rfind with position 0 tests for a prefix, so a name such as video0 counts.
        if (entry.path().filename().string().rfind("video", 0) == 0) return true;
    }
    return false;
}

// Takes every frame out of the ring and returns how many there were.
int Drain(RingBufferIMFSample& ring, LONGLONG* lastTime) {
    int frames = 0;
    bool timedOut = false;
    // The zero wait ends the loop as soon as the ring is empty. Each acquired slot has to be
    // released before the next one is taken.
    while (IMFSample* sample = ring.AcquireReadBuffer(0, &timedOut)) {
        // Read while the slot is still held. After the loop lastTime has the newest stamp, and it
        // is left unchanged when the ring was empty.
        if (lastTime) sample->GetSampleTime(lastTime);
        ring.ReleaseReadBuffer();
        ++frames;
    }
    return frames;
}

class CameraRunnerTest : public ::testing::Test {
protected:
    // The failure variable is removed here so that a value inherited from outside cannot end the
    // capture early.
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
        setenv("NUV_TEST_DEVICES", "1", 1);
        setenv("NUV_TEST_CAMERA", "160x120@30", 1);
        unsetenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES");
    }
    // The thread has to be over before the runner is destroyed, and the runner gone before
    // MFShutdown ends the media platform it uses. Stop is also called for tests that never started
    // a thread or have already stopped it.
    void TearDown() override {
        runner->Stop();
        EXPECT_TRUE(runner->WaitForThread(5000));
        runner.reset();
        unsetenv("NUV_TEST_CAMERA");
        unsetenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES");
        MFShutdown();
    }

    RingBufferIMFSample ring{2};
    std::unique_ptr<CameraRunner> runner = std::make_unique<CameraRunner>();
};

TEST_F(CameraRunnerTest, SetupChoosesTheFirstNativeTypeOfTheTestCamera) {
    EXPECT_EQ(runner->GetOutputMediaType(), nullptr) << "no type before Setup";
    ASSERT_EQ(runner->Setup(&ring), Success);
    // GetOutputMediaType returns a reference that the caller owns. Attach takes it over without
    // adding another, so it is released at the end of the test.
    const ComPtr<IMFMediaType> type = ComPtr<IMFMediaType>::Attach(runner->GetOutputMediaType());
    ASSERT_TRUE(type);
    UINT32 width = 0;
    UINT32 height = 0;
    ASSERT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
    EXPECT_EQ(width, 160u);
    EXPECT_EQ(height, 120u);
    const auto logStart = TestLogFile::Instance().Size();
    // A repeated Setup answers with success and only logs that it has nothing to do.
    EXPECT_EQ(runner->Setup(&ring), Success);
    EXPECT_NE(TestLogFile::Instance().TextSince(logStart).find("Setup is already done"), std::string::npos);
}

TEST_F(CameraRunnerTest, NoCameraFailsSetupWithCameraError) {
    // A real camera could let Setup succeed, and then the failure path would not be reached.
    if (SystemCameraPresent()) GTEST_SKIP() << "a system camera is present";
    unsetenv("NUV_TEST_DEVICES");
    const auto logStart = TestLogFile::Instance().Size();
    EXPECT_EQ(runner->Setup(&ring), CameraError);
    EXPECT_NE(TestLogFile::Instance().TextSince(logStart).find("Failed to get camera device"), std::string::npos);
    EXPECT_EQ(runner->Start(), nullptr);
}

TEST_F(CameraRunnerTest, CapturesPausesResumesAndStopsPromptly) {
    ASSERT_EQ(runner->Setup(&ring), Success);
    ASSERT_NE(runner->Start(), nullptr);
    int frames = 0;
    LONGLONG first = -1;
    LONGLONG last = 0;
    // At most 500 rounds of 10 ms, so a camera that delivers nothing fails after about five
    // seconds instead of hanging.
    for (int i = 0; i < 500 && frames < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int got = Drain(ring, &last);
        // Keeps the newest stamp of the first batch, so the later comparison needs a frame from
        // another batch.
        if (got > 0 && first < 0) first = last;
        frames += got;
    }
    ASSERT_GE(frames, 5);
    EXPECT_GT(last, first) << "frames carry increasing reader time stamps";

    runner->Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a completion already requested may still land
    // Throws away what arrived before the pause took hold; only the next drain is judged.
    Drain(ring, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Drain(ring, nullptr), 0) << "no frame is requested while paused";

    runner->Play();
    bool timedOut = false;
    EXPECT_NE(ring.AcquireReadBuffer(3000, &timedOut), nullptr) << "capture resumes after Play";

    const auto stopAt = std::chrono::steady_clock::now();
    runner->Stop();
    ASSERT_TRUE(runner->WaitForThread(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(1500));
}

TEST_F(CameraRunnerTest, FailingCameraReportsCameraErrorExactlyOnce) {
    setenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES", "5", 1);
    std::atomic<int> reports{0};
    std::atomic<int> lastCode{0};
    runner->SetErrorCallback([&](ErrorCode code) {
        // The code is stored before the count is raised, so whoever sees the count also sees its
        // code.
        lastCode = code;
        ++reports;
    });
    ASSERT_EQ(runner->Setup(&ring), Success);
    ASSERT_NE(runner->Start(), nullptr);
    // The ring is drained so that the failure is not hidden behind drops.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reports == 0 && std::chrono::steady_clock::now() < deadline) {
        Drain(ring, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once the thread has ended it can report nothing more, so the count checked next is final and
    // would reveal a repeated report.
    ASSERT_TRUE(runner->WaitForThread(5000)) << "the thread ends after the failure";
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(lastCode, CameraError);
}

}  // namespace
