// RTP over the RTSP connection end to end: ffmpeg and GStreamer play over
// TCP, and a scripted viewer that stops reading for 5 s gets pictures and
// answers again soon after it reads again, while the server's memory stays
// bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/E2eTest.h"
#include "tests/e2e/RealClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kMinVideoFrames = 60;  // of 90 in 3 s: the sanitizers slow the pipeline on two cores
#else
constexpr int kMinVideoFrames = 75;
#endif

class InterleavedE2eTest : public E2eTest {};

TEST_F(InterleavedE2eTest, FfmpegPlaysBothTracksOverTcp) {
    if (!ChildProcess::Available("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    OpenAndListen(true, true);
    const RealClient::Played ffmpeg = RealClient::FfmpegFrames("tcp", 3);
    ASSERT_TRUE(ffmpeg.run.started);
    EXPECT_EQ(ffmpeg.run.exitCode, 0) << ffmpeg.run.stderrText;
    EXPECT_GE(ffmpeg.frames.videoFrames, kMinVideoFrames);
    EXPECT_GE(ffmpeg.frames.audioFrames, 130);  // 3 s of 1024-sample frames at 48 kHz is 140
}

TEST_F(InterleavedE2eTest, GstreamerPlaysBothTracksOverTcp) {
    if (!ChildProcess::Available("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 not installed";
    OpenAndListen(true, true);
    const ChildProcess::Result gst = ChildProcess::Run(RealClient::Gstreamer("tcp", 45, 60), RealClient::kTimeoutMs);
    ASSERT_TRUE(gst.started);
    EXPECT_FALSE(gst.timedOut) << "no 45 decoded video frames and 60 audio frames: " << gst.stderrText;
    EXPECT_EQ(gst.exitCode, 0) << gst.stderrText;
}

// A viewer on one TCP connection that reads '$' frames and answers as they come.
class TcpViewer {
public:
    ~TcpViewer() {
        if (fd >= 0) ::close(fd);
    }
    bool Connect() {
        for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // Small, so that the kernel holds little of what the server sends while we do not read.
            const int bytes = 32 * 1024;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_port = htons(8086);
            server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) return true;
            ::close(fd);
            fd = -1;
        }
        return false;
    }
    void Send(const std::string& request) { ::send(fd, request.data(), request.size(), MSG_NOSIGNAL); }
    // Reads for up to `limit`; stops early once `done` says so. Keeps the
    // answers and notes each video key frame (NAL type 5 on channel 2).
    void Read(
        Clock::duration limit, const std::function<bool()>& done = [] { return false; }) {
        const auto end = Clock::now() + limit;
        char chunk[65536];
        while (Clock::now() < end && !done()) {
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            pending.append(chunk, static_cast<size_t>(n));
            Parse();
        }
    }
    std::vector<std::string> answers;
    std::vector<Clock::time_point> keyFrames;
    std::optional<std::string> Answer(const std::string& cseq) const {
        for (const std::string& answer : answers) {
            if (answer.find("CSeq: " + cseq + "\r\n") != std::string::npos) return answer;
        }
        return std::nullopt;
    }

private:
    void Parse() {
        while (!pending.empty()) {
            if (pending[0] == '$') {
                if (pending.size() < 4) return;
                const size_t length = static_cast<uint8_t>(pending[2]) << 8 | static_cast<uint8_t>(pending[3]);
                if (pending.size() < 4 + length) return;
                if (pending[1] == 2 && length > 14) NoteVideo(reinterpret_cast<const uint8_t*>(pending.data() + 4));
                pending.erase(0, 4 + length);
                continue;
            }
            const size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) return;
            answers.push_back(pending.substr(0, end + 4));
            pending.erase(0, end + 4);
        }
    }
    void NoteVideo(const uint8_t* rtp) {
        const uint8_t nal = rtp[12] & 0x1F;
        const bool fuStart = nal == 28 && (rtp[13] & 0x80) != 0;
        if (nal == 5 || (fuStart && (rtp[13] & 0x1F) == 5)) keyFrames.push_back(Clock::now());
    }

    int fd = -1;
    std::string pending;
};

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

std::string Request(const std::string& method, const std::string& url, int cseq, const std::string& headers = "") {
    return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers + "\r\n";
}

// The server runs in this process: its resident size is ours.
TEST_F(InterleavedE2eTest, ViewerThatStopsReadingGetsPicturesAndAnswersSoonAfter) {
    OpenAndListen(true, true);
    TcpViewer viewer;
    ASSERT_TRUE(viewer.Connect());
    const std::string base = "rtsp://127.0.0.1:8086/";
    viewer.Send(Request("SETUP", base + "trackID=0", 1, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    viewer.Read(2s, [&] { return viewer.Answer("1").has_value(); });
    ASSERT_TRUE(viewer.Answer("1").has_value());
    const std::string first = *viewer.Answer("1");
    ASSERT_NE(first.find("interleaved=0-1"), std::string::npos) << first;
    const size_t at = first.find("Session: ");
    ASSERT_NE(at, std::string::npos);
    const std::string session =
        "Session: " + first.substr(at + 9, first.find_first_of(";\r", at + 9) - at - 9) + "\r\n";
    viewer.Send(
        Request("SETUP", base + "trackID=1", 2, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n" + session));
    viewer.Send(Request("PLAY", base, 3, session));
    viewer.Read(3s);
    ASSERT_TRUE(viewer.Answer("3").has_value());
    ASSERT_FALSE(viewer.keyFrames.empty()) << "no key frame in the first 3 s";
    const size_t before = ResidentBytes();

    std::this_thread::sleep_for(5s);  // reads nothing: the server's queue fills and drops
    const auto resumed = Clock::now();
    viewer.keyFrames.clear();
    viewer.Send(Request("OPTIONS", base, 4, session));
    viewer.Read(4s, [&] { return viewer.Answer("4").has_value() && !viewer.keyFrames.empty(); });
    ASSERT_TRUE(viewer.Answer("4").has_value()) << "no answer while media flows";
    ASSERT_FALSE(viewer.keyFrames.empty());
    EXPECT_LT(viewer.keyFrames.front() - resumed, 2s);
    const size_t after = ResidentBytes();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators keep freed memory and add shadow: no figure there.
    EXPECT_LT(after, before + 5 * 1024 * 1024) << before << " -> " << after;
#endif
    std::printf("slow reader: key frame %.0f ms after reading again; resident %+.2f MB\n",
                std::chrono::duration<double, std::milli>(viewer.keyFrames.front() - resumed).count(),
                (static_cast<double>(after) - static_cast<double>(before)) / (1024 * 1024));
}

}  // namespace
