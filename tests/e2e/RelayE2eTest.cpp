// Many viewers through a relay: GStreamer's RTSP server (tests/relay) pulls
// the stream from the server in the standard profile, over TCP and over UDP,
// and two ffmpeg viewers play it from the relay at the same time.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/E2eTest.h"
#include "tests/e2e/RealClient.h"
#include "tests/support/RtspTestClient.h"

extern char** environ;

namespace {

constexpr uint16_t kRelayPort = 8554;

// Of 180 in 6 s: a viewer that joins the relay's shared stream waits for its
// next key frame (at most 2 s), and the sanitizers slow the pipeline.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kMinVideoFrames = 60;
#else
constexpr int kMinVideoFrames = 100;
#endif

// The relay process, ended and reaped when it goes.
class Relay {
public:
    Relay(const char* path, const std::string& protocol) {
        const std::vector<std::string> args = {path, std::to_string(kRelayPort), protocol, "rtsp://127.0.0.1:8086/"};
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
    }
    ~Relay() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    bool Started() const { return pid > 0; }

private:
    pid_t pid = -1;
};

RealClient::Played View() {
    return RealClient::FfmpegFrames("tcp", 6, "rtsp://127.0.0.1:" + std::to_string(kRelayPort) + "/relay");
}

class RelayE2eTest : public E2eTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(RelayE2eTest, TwoViewersPlayThroughTheRelay) {
#ifndef NUV_RELAY_PATH
    GTEST_SKIP() << "the relay was not built (no gstreamer-rtsp-server-1.0)";
#else
    if (!ChildProcess::Available("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_EQ(nuv_stream_server_set_rtsp_profile(kStandard), kSuccess);
    OpenAndListen(true, true);
    Relay relay(NUV_RELAY_PATH, GetParam());
    ASSERT_TRUE(relay.Started());
    RtspTestClient probe;  // the relay listens once it answers
    ASSERT_TRUE(probe.Connect(kRelayPort, 10000));
    probe.Close();
    std::future<RealClient::Played> first = std::async(std::launch::async, View);
    std::future<RealClient::Played> second = std::async(std::launch::async, View);
    for (const RealClient::Played& viewer : {first.get(), second.get()}) {
        EXPECT_EQ(viewer.run.exitCode, 0) << viewer.run.stderrText;
        EXPECT_GE(viewer.frames.videoFrames, kMinVideoFrames);
        EXPECT_GE(viewer.frames.audioFrames, 250);  // 6 s at 48 kHz is 281
    }
    int pulls = 0;
    for (const StatusChange& change : recorder.All()) pulls += change.newState == StatusRecorder::kConnected;
    EXPECT_EQ(pulls, 1) << "one pull serves both viewers; " << Changes();
#endif
}

INSTANTIATE_TEST_SUITE_P(Pull, RelayE2eTest, ::testing::Values("tcp", "udp"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
