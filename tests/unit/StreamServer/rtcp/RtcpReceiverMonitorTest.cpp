/*
 * Drives RtcpReceiverMonitor with made-up millisecond times, so no test waits. One test covers the
 * silence timeout, the other the periodic log lines built from the last report of each track.
 */
#include "StreamServer/rtcp/RtcpReceiverMonitor.h"

#include <gtest/gtest.h>

namespace {

// RTP clock rates used to turn jitter into milliseconds: audio first, then video.
constexpr std::array<uint32_t, 2> kRates = {48000, 90000};

// Silence starts once more than 20000 ms have passed since the last sign of life: after 1000, the
// time 21000 is still fine and 21001 is not.
TEST(RtcpReceiverMonitorTest, OnlyAClientThatReportedCanFallSilent) {
    RtcpReceiverMonitor monitor;
    monitor.Reset(0);
    EXPECT_FALSE(monitor.IsSilent(60000));  // never reported: unaffected
    monitor.NoteRtcp(1000);
    EXPECT_FALSE(monitor.IsSilent(21000));
    EXPECT_TRUE(monitor.IsSilent(21001));
    monitor.NoteRequest(21500);  // a request counts as a sign of life
    EXPECT_FALSE(monitor.IsSilent(41500));
    EXPECT_TRUE(monitor.IsSilent(41501));
    // Reset also forgets that the client ever reported, so 40 s without a word are no silence.
    monitor.Reset(50000);
    EXPECT_FALSE(monitor.IsSilent(90000));
}

TEST(RtcpReceiverMonitorTest, LogsTheLastReportOfEachTrackEveryFiveSeconds) {
    RtcpReceiverMonitor monitor;
    monitor.Reset(0);
    RtcpReportBlock video;
    video.fractionLost = 64;  // 25 %
    video.cumulativeLost = 12;
    video.jitter = 270;  // 3 ms at 90 kHz
    RtcpReportBlock older = video;
    older.cumulativeLost = 5;
    monitor.NoteRtcp(100);
    monitor.NoteReport(RtcpReceiverMonitor::Video, older, std::nullopt);
    monitor.NoteReport(RtcpReceiverMonitor::Video, video, 1500);
    // Asking too early must not use up the waiting report, which is still logged at 5000.
    EXPECT_TRUE(monitor.TakeLogLines(4999, kRates).empty());
    std::vector<std::string> lines = monitor.TakeLogLines(5000, kRates);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[CLIENT] Video  Lost: 25.0 %  Cum. lost: 12  Jitter: 3.0 ms  RTT: 1.5 ms");

    RtcpReportBlock audio;
    audio.cumulativeLost = -1;  // duplicates
    audio.jitter = 96;          // 2 ms at 48 kHz
    monitor.NoteReport(RtcpReceiverMonitor::Audio, audio, std::nullopt);
    lines = monitor.TakeLogLines(10000, kRates);
    ASSERT_EQ(lines.size(), 1u);  // video sent nothing new
    EXPECT_EQ(lines[0], "[CLIENT] Audio  Lost: 0.0 %  Cum. lost: -1  Jitter: 2.0 ms  RTT: unknown");
    EXPECT_TRUE(monitor.TakeLogLines(15000, kRates).empty());
}

}  // namespace
