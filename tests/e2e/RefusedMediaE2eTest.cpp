// A viewer whose UDP ports close while its RTSP connection stays open: every
// RTP packet is answered with ICMP port unreachable, and once that has lasted
// longer than the limit the session ends with one log line, the status goes
// back to Listening and the next viewer is served. The test shortens the
// product's 5 s to 2 s through NUV_TEST_REFUSED_MEDIA_MS.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/E2eTest.h"
#include "tests/support/RtspTestClient.h"
#include "tests/support/ScopedEnv.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRefusalLimitMs = 2000;
const char* const kEndLine = "The client's ports refuse the media (ICMP port unreachable for over 2 s)";

// A UDP socket on 127.0.0.1 and a free port; its port + 1 stays closed, as
// many viewers leave their RTCP port.
class MediaPort {
public:
    MediaPort() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~MediaPort() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // True when a datagram arrives within timeoutMs.
    bool Receives(int timeoutMs) const {
        pollfd in{fd, POLLIN, 0};
        char buffer[2048];
        return ::poll(&in, 1, timeoutMs) == 1 && ::recv(fd, buffer, sizeof buffer, 0) > 0;
    }

    uint16_t port = 0;

private:
    int fd;
};

std::string LogPath() {
    std::vector<char> path(static_cast<size_t>(nuv_log_file_path(nullptr, 0)) + 1);
    nuv_log_file_path(path.data(), static_cast<int32_t>(path.size()));
    return path.data();
}

// The log's lines from byte `since` on that contain `text`.
int LinesWith(std::streamoff since, const std::string& text) {
    std::ifstream log(LogPath());
    log.seekg(since);
    int count = 0;
    for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
    return count;
}

// Sets up both tracks to `video` and `audio` and plays; empty on success.
std::string Play(RtspTestClient& client, const MediaPort& video, const MediaPort& audio) {
    if (!client.Connect(8086, 5000)) return "no connection";
    if (client.Setup(0, audio.port).status != 200 || client.Setup(1, video.port).status != 200) return "SETUP";
    if (client.Play().status != 200) return "PLAY";
    return "";
}

class RefusedMediaE2eTest : public E2eTest, public ::testing::WithParamInterface<int32_t> {
protected:
    ScopedEnv limit{"NUV_TEST_REFUSED_MEDIA_MS", std::to_string(kRefusalLimitMs)};
};

TEST_P(RefusedMediaE2eTest, ClosedPortsEndTheSessionWithOneLineAndTheNextViewerIsServed) {
    ASSERT_EQ(nuv_stream_server_set_rtsp_profile(GetParam()), kSuccess);
    std::error_code error;
    const auto since = static_cast<std::streamoff>(std::filesystem::file_size(LogPath(), error));
    OpenAndListen(true, true);
    MediaPort video;
    MediaPort audio;
    RtspTestClient client;
    ASSERT_EQ(Play(client, video, audio), "");
    ASSERT_TRUE(recorder.WaitForState(StatusRecorder::kStreaming, kSlow)) << Changes();
    ASSERT_TRUE(video.Receives(5000));
    ASSERT_TRUE(audio.Receives(5000));
    const int listeningBefore = recorder.Count(StatusRecorder::kListening);

    video.Close();
    audio.Close();
    const auto closed = Clock::now();
    ASSERT_TRUE(recorder.WaitForState(StatusRecorder::kListening, kSlow, nullptr, listeningBefore)) << Changes();
    const double seconds = std::chrono::duration<double>(Clock::now() - closed).count();
    EXPECT_GT(seconds, kRefusalLimitMs / 1000.0);
    EXPECT_LT(seconds, kRefusalLimitMs / 1000.0 + 10.0);  // generous: two loaded cores, sanitizers
    std::printf("refused media ended the session %.1f s after the ports closed\n", seconds);

    MediaPort nextVideo;
    MediaPort nextAudio;
    RtspTestClient next;
    ASSERT_EQ(Play(next, nextVideo, nextAudio), "");
    EXPECT_TRUE(nextVideo.Receives(5000));
    EXPECT_TRUE(nextAudio.Receives(5000));
    nuv_stream_server_close();  // the log is complete once the server has closed
    EXPECT_EQ(LinesWith(error ? 0 : since, kEndLine), 1);
}

INSTANTIATE_TEST_SUITE_P(Profiles, RefusedMediaE2eTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Exact" : "Standard"; });

}  // namespace
