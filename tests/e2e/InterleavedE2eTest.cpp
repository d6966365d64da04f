// RTP over the RTSP connection end to end: ffmpeg and GStreamer play over
// TCP, and a scripted viewer that stops reading for 5 s gets pictures and
// answers again soon after it reads again, while the server's memory stays
// bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/E2eTest.h"
#include "tests/e2e/InterleavedViewer.h"
#include "tests/e2e/RealClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class InterleavedE2eTest : public E2eTest {};

TEST_F(InterleavedE2eTest, FfmpegPlaysBothTracksOverTcp) {
    if (!ChildProcess::Available("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    OpenAndListen(true, true);
    const RealClient::Played ffmpeg = RealClient::FfmpegFrames("tcp", 3);
    ASSERT_TRUE(ffmpeg.run.started);
    EXPECT_EQ(ffmpeg.run.exitCode, 0) << ffmpeg.run.stderrText;
    EXPECT_GE(ffmpeg.frames.videoFrames, kMinVideoFramesIn3s);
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

// Notes the arrival of each video key frame (NAL type 5 on channel 2).
class KeyFrameWatch {
public:
    void operator()(uint8_t channel, const uint8_t* rtp, size_t size) {
        if (channel != 2 || size <= 14) return;
        const uint8_t nal = rtp[12] & 0x1F;
        const bool fuStart = nal == 28 && (rtp[13] & 0x80) != 0;
        if (nal == 5 || (fuStart && (rtp[13] & 0x1F) == 5)) keyFrames->push_back(Clock::now());
    }
    std::vector<Clock::time_point>* keyFrames;
};

size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    // statm counts in pages, total size first and resident size second.
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// The server runs in this process: its resident size is ours.
TEST_F(InterleavedE2eTest, ViewerThatStopsReadingGetsPicturesAndAnswersSoonAfter) {
    OpenAndListen(true, true);
    std::vector<Clock::time_point> keyFrames;
    // A small receive buffer: the kernel holds little of what the server
    // sends while the viewer does not read.
    InterleavedViewer viewer(KeyFrameWatch{&keyFrames}, 32 * 1024);
    ASSERT_TRUE(viewer.Connect());
    const std::string base = "rtsp://127.0.0.1:8086/";
    viewer.Send(InterleavedViewer::Request("SETUP", base + "trackID=0", 1,
                                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    viewer.Read(Clock::now() + 2s, [&] { return viewer.Answer(1).has_value(); });
    ASSERT_TRUE(viewer.Answer(1).has_value());
    const std::string first = *viewer.Answer(1);
    ASSERT_NE(first.find("interleaved=0-1"), std::string::npos) << first;
    const size_t at = first.find("Session: ");
    ASSERT_NE(at, std::string::npos);
    const std::string session =
        "Session: " + first.substr(at + 9, first.find_first_of(";\r", at + 9) - at - 9) + "\r\n";
    viewer.Send(InterleavedViewer::Request("SETUP", base + "trackID=1", 2,
                                           "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n" + session));
    viewer.Send(InterleavedViewer::Request("PLAY", base, 3, session));
    viewer.Read(Clock::now() + 3s);
    ASSERT_TRUE(viewer.Answer(3).has_value());
    ASSERT_FALSE(keyFrames.empty()) << "no key frame in the first 3 s";
    const size_t before = ResidentBytes();

    std::this_thread::sleep_for(5s);  // reads nothing: the server's queue fills and drops
    const auto resumed = Clock::now();
    keyFrames.clear();
    viewer.Send(InterleavedViewer::Request("OPTIONS", base, 4, session));
    viewer.Read(Clock::now() + 4s, [&] { return viewer.Answer(4).has_value() && !keyFrames.empty(); });
    ASSERT_TRUE(viewer.Answer(4).has_value()) << "no answer while media flows";
    ASSERT_FALSE(keyFrames.empty());
    EXPECT_LT(keyFrames.front() - resumed, 2s);
    const size_t after = ResidentBytes();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' allocators keep freed memory and add shadow: no figure there.
    EXPECT_LT(after, before + 5 * 1024 * 1024) << before << " -> " << after;
#endif
    std::printf("slow reader: key frame %.0f ms after reading again; resident %+.2f MB\n",
                std::chrono::duration<double, std::milli>(keyFrames.front() - resumed).count(),
                (static_cast<double>(after) - static_cast<double>(before)) / (1024 * 1024));
}

}  // namespace
