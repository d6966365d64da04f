// The video pipeline end to end: the test camera, the platform's software
// H.264 encoder and the RTP sender, received and decoded over loopback UDP.
#include "StreamServer/pipeline/VideoStreamer.h"

#include <gtest/gtest.h>

#include "Platform/Media/Startup.h"
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/RtpH264Receiver.h"
#include "tests/support/TestLog.h"

namespace {

using Clock = std::chrono::steady_clock;

// Matches entries of /dev by name only: rfind with position 0 can match nowhere but at the start,
// so "video0" counts and "myvideo" does not. No device is opened.
bool SystemCameraPresent() {
    for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
        if (entry.path().filename().string().rfind("video", 0) == 0) return true;
    }
    return false;
}

// The low five bits of the byte after the start code are the H.264 NAL type: 0x67 gives 7 (SPS)
// and 0x68 gives 8 (PPS). The length is tested first, so a short buffer is not read past its end,
// and it must leave at least one byte after the NAL header.
bool StartsWithStartCode(const uint8_t* data, int32_t length, uint8_t nalType) {
    return length > 5 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1 && (data[4] & 0x1F) == nalType;
}

// A test calls Setup before StartTo, because StartTo passes on the SSRC that Setup wrote into
// info. The camera is chosen through environment variables, so a test that needs another camera
// changes them before Setup.
class VideoStreamerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
        setenv("NUV_TEST_DEVICES", "1", 1);
        // Values left in the environment would change which camera the tests get or make it fail
        // early.
        unsetenv("NUV_TEST_CAMERA");
        unsetenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES");
        sendSocket = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_NE(sendSocket, INVALID_SOCKET);
        // The code is stored before the count goes up, so a test thread that sees errors change
        // reads the code belonging to that report. Both are atomic because the callback arrives
        // while the test thread is polling.
        streamer.SetErrorCallback([this](ErrorCode code) {
            lastError = code;
            ++errors;
        });
    }
    void TearDown() override {
        // Covers a test that a failed ASSERT ended early: its stream is still running and must be
        // finished before the socket it sends on is closed.
        if (started) {
            streamer.Stop();
            streamer.WaitForRunners();
        }
        close(sendSocket);
        unsetenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES");
        MFShutdown();
    }

    ErrorCode StartTo(const sockaddr_in& address) {
        const ErrorCode client = streamer.SetClient(sendSocket, address, info.ssrc);
        if (client != Success) return client;
        // Set before Start, so TearDown also stops and waits for a streamer whose Start failed
        // halfway.
        started = true;
        return streamer.Start();
    }

    // Stop + WaitForRunners, returning how long it took.
    Clock::duration StopAndWait() {
        const auto at = Clock::now();
        streamer.Stop();
        streamer.WaitForRunners();
        started = false;
        return Clock::now() - at;
    }

    SOCKET sendSocket = INVALID_SOCKET;
    VideoStreamer streamer;
    VideoStreamInfo info{};
    bool started = false;
    std::atomic<int> errors{0};
    std::atomic<int> lastError{0};
};

TEST_F(VideoStreamerTest, SetupFillsTheStreamRecord) {
    ASSERT_EQ(streamer.Setup(&info), Success);
    EXPECT_TRUE(StartsWithStartCode(info.sps, info.spsLength, 7)) << "SPS in start-code form";
    EXPECT_TRUE(StartsWithStartCode(info.pps, info.ppsLength, 8)) << "PPS in start-code form";
    EXPECT_NE(info.ssrc, 0u);
    // The second Setup gets the same record, so a copy is needed to show that the SSRC was not
    // drawn again.
    const VideoStreamInfo first = info;
    const auto logStart = TestLogFile::Instance().Size();
    EXPECT_EQ(streamer.Setup(&info), Success);
    EXPECT_NE(TestLogFile::Instance().TextSince(logStart).find("VideoStreamer already setup"), std::string::npos);
    EXPECT_EQ(info.ssrc, first.ssrc);
    // Null passes here only because the streamer is already set up; this says nothing about null
    // on a first Setup.
    EXPECT_EQ(streamer.Setup(nullptr), Success) << "an initialized streamer answers before checking the record";
}

TEST_F(VideoStreamerTest, StreamsDecodableVideoPausesResumesAtAnIdrAndRestarts) {
    ASSERT_EQ(streamer.Setup(&info), Success);
    RtpH264Receiver receiver;
    ASSERT_EQ(StartTo(receiver.Address()), Success);

    // 2 s of 30 fps capture: at least 55 frames of the camera's size, the first an IDR.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    RtpH264Receiver::Stats stats = receiver.GetStats();
    // Two seconds at 30 fps make 60 frames, which leaves five for start-up and for frames still on
    // their way.
    EXPECT_GE(stats.decodedFrames, 55);
    EXPECT_EQ(stats.width, 1280);
    EXPECT_EQ(stats.height, 720);
    EXPECT_TRUE(stats.firstFrameIdr);
    EXPECT_EQ(stats.ssrc, info.ssrc);
    EXPECT_EQ(stats.badPackets, 0);

    // The second pause is short, so its resume comes well before the
    // encoder's own next IDR (at most 2 s after the last).
    for (const int pausedMs : {1000, 400}) {
        streamer.Pause();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // frames in flight drain
        // The count is taken only after the drain time, so the quiet stretch actually checked is
        // 700 ms of the first pause and 100 ms of the second.
        const int packetsWhenPaused = receiver.GetStats().packets;
        std::this_thread::sleep_for(std::chrono::milliseconds(pausedMs - 300));
        EXPECT_EQ(receiver.GetStats().packets, packetsWhenPaused) << "no packet while paused";
        receiver.Reset();  // a fresh decoder: the resumed stream must start decodable on its own
        streamer.Play();
        EXPECT_TRUE(receiver.WaitForDecodedFrames(10, 5000)) << "packets resume after Play";
        EXPECT_TRUE(receiver.GetStats().firstFrameIdr)
            << "the stream resumed after " << pausedMs << " ms starts at an IDR";
    }

    // StopAndWait also clears started, which lets the same streamer be started again below and
    // keeps TearDown from stopping it twice.
    EXPECT_LT(StopAndWait(), std::chrono::milliseconds(1500));
    EXPECT_EQ(errors, 0);

    // The next client of the same streamer: same SSRC, the stream starts decodable.
    receiver.Reset();
    ASSERT_EQ(StartTo(receiver.Address()), Success);
    EXPECT_TRUE(receiver.WaitForDecodedFrames(10, 5000));
    stats = receiver.GetStats();
    EXPECT_TRUE(stats.firstFrameIdr) << "a new client starts with an IDR";
    // Setup is not called again between the clients, so info still holds the SSRC of the first
    // session.
    EXPECT_EQ(stats.ssrc, info.ssrc);
    EXPECT_LT(StopAndWait(), std::chrono::milliseconds(1500));
}

TEST_F(VideoStreamerTest, NoCameraFailsSetupAndLeavesTheStreamerUninitialized) {
    if (SystemCameraPresent()) GTEST_SKIP() << "a system camera is present";
    // Takes back what SetUp switched on; with no system camera either, Setup finds no device.
    unsetenv("NUV_TEST_DEVICES");
    const auto logStart = TestLogFile::Instance().Size();
    EXPECT_EQ(streamer.Setup(&info), CameraError);
    // Play on a streamer that failed its Setup must do no harm. Start is called directly rather
    // than through StartTo, so started stays false and TearDown has nothing to stop.
    streamer.Play();
    EXPECT_EQ(streamer.Start(), VideoStreamerError);
    const std::string log = TestLogFile::Instance().TextSince(logStart);
    // Both offsets are into the same text, so the smaller one belongs to the line logged first.
    const size_t cameraLine = log.find("Failed to get camera device");
    const size_t streamerLine = log.find("Failed to setup camera");
    ASSERT_NE(cameraLine, std::string::npos);
    ASSERT_NE(streamerLine, std::string::npos);
    EXPECT_LT(cameraLine, streamerLine) << "the camera's own line comes first";
    EXPECT_NE(log.find("VideoStreamer is not initialized"), std::string::npos);
}

TEST_F(VideoStreamerTest, CameraFailingMidStreamIsReportedOnce) {
    // Must be in the environment before Setup; TearDown removes it so that later tests get a
    // camera that keeps working.
    setenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES", "20", 1);
    ASSERT_EQ(streamer.Setup(&info), Success);
    RtpH264Receiver receiver;
    ASSERT_EQ(StartTo(receiver.Address()), Success);
    // Bounds the polling: if no report comes, the test fails at the count below instead of
    // hanging.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (errors == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a second report would arrive by now
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(lastError, CameraError);
    EXPECT_GT(receiver.GetStats().decodedFrames, 0) << "frames before the failure were streamed";
    EXPECT_LT(StopAndWait(), std::chrono::milliseconds(1500));
}

}  // namespace
