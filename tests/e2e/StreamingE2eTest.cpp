// Real clients against the whole server: ffmpeg's RTSP client, and the
// scripted viewer for what ffmpeg cannot show (SSRCs across sessions, the
// first frame of a stream, pauses, one-track servers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/E2eClient.h"
#include "tests/e2e/E2eTest.h"
#include "tests/e2e/RealClient.h"

namespace {

using S = StatusRecorder;

// 5 s at 30 fps, less what a loaded machine may drop at the camera. The
// sanitizers slow the pipeline down enough on two cores to drop a few more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kMinVideoFrames = 120;
#else
constexpr int kMinVideoFrames = 140;
#endif

// Runs ffmpeg as a separate process for five seconds over UDP, then checks its exit, its output
// and the state changes the server reported meanwhile. Skipped where ffmpeg is not installed.
TEST_F(E2eTest, FfmpegDecodesFiveSecondsOfBothTracks) {
    if (!ChildProcess::Available("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    OpenAndListen(true, true);
    const RealClient::Played ffmpeg = RealClient::FfmpegFrames("udp", 5);
    ASSERT_TRUE(ffmpeg.run.started);
    EXPECT_FALSE(ffmpeg.run.timedOut);
    EXPECT_EQ(ffmpeg.run.exitCode, 0) << ffmpeg.run.stderrText;
    EXPECT_EQ(RealClient::ErrorLines(ffmpeg.run.stderrText, true), std::vector<std::string>{});

    const RealClient::Frames& summary = ffmpeg.frames;
    EXPECT_GE(summary.videoFrames, kMinVideoFrames);
    EXPECT_EQ(summary.videoSize, "1280x720");  // the test camera's default size
    // Fatal, because the rate divides the sample count below.
    ASSERT_GT(summary.audioRate, 0);
    // For example, 240000 samples at 48000 Hz give 5.0 s; the check below accepts 4.8 to 5.2 s.
    const double audioSeconds = static_cast<double>(summary.audioSamples) / summary.audioRate;
    EXPECT_NEAR(audioSeconds, 5.0, 0.2);
    std::printf("ffmpeg: %d video frames %s, %.3f s of audio at %d Hz\n", summary.videoFrames,
                summary.videoSize.c_str(), audioSeconds, summary.audioRate);

    const std::vector<StatusChange> changes = recorder.All();
    // Fatal, since taking the first four entries of a shorter list would read past its end.
    ASSERT_GE(changes.size(), 4u) << Changes();
    // Only the first four changes are compared: ffmpeg has already left by now, so changes caused
    // by its leaving may follow them.
    const std::vector<StatusChange> opening(changes.begin(), changes.begin() + 4);
    // The time field stays empty here because StatusChange's equality ignores it.
    EXPECT_EQ(opening, (std::vector<StatusChange>{{S::kClosed, S::kOpening, kSuccess, {}},
                                                  {S::kOpening, S::kListening, kSuccess, {}},
                                                  {S::kListening, S::kConnected, kSuccess, {}},
                                                  {S::kConnected, S::kStreaming, kSuccess, {}}}))
        << Changes();
}

// How the first viewer goes away: with a TEARDOWN request, or without one.
enum class Leave { Teardown, Drop };

class SecondClientTest : public E2eTest, public ::testing::WithParamInterface<Leave> {};

// The next viewer gets the same stream: same SSRCs and parameter sets, and a
// stream that a fresh decoder can start on.
TEST_P(SecondClientTest, IsServedTheSameStreamFromAnIdr) {
    OpenAndListen(true, true);
    E2eClient first;
    ASSERT_EQ(first.StartStreaming(), "");
    ASSERT_TRUE(first.WaitForVideoFrames(15, kSlow.count())) << Changes();
    first.ReceiveAudioFor(300);
    // Fatal, because front() is called on this list further down.
    ASSERT_FALSE(first.audio.Packets().empty());
    if (GetParam() == Leave::Teardown) {
        EXPECT_EQ(first.rtsp.Teardown().status, 200);
    } else {
        first.rtsp.Drop();
    }
    // The skip of 1 passes over the change into kListening from opening the server. Without it the
    // wait would return at once, and the second viewer could arrive while the first is still being
    // served.
    ASSERT_TRUE(recorder.WaitForState(S::kListening, kSlow, nullptr, 1)) << Changes();

    E2eClient second;
    ASSERT_EQ(second.StartStreaming(), "");
    ASSERT_TRUE(second.WaitForVideoFrames(15, kSlow.count())) << Changes();
    second.ReceiveAudioFor(300);
    ASSERT_FALSE(second.audio.Packets().empty());

    // The first client is still in scope, so what it received can be compared after the second has
    // streamed.
    const RtpH264Receiver::Stats firstVideo = first.video.GetStats();
    const RtpH264Receiver::Stats secondVideo = second.video.GetStats();
    EXPECT_TRUE(firstVideo.firstFrameIdr);
    EXPECT_TRUE(secondVideo.firstFrameIdr);
    EXPECT_EQ(secondVideo.badPackets, 0);
    // Compares the SSRCs seen in the packets; the pair from the SETUP answers is compared
    // separately below, and the last check ties the two together for video.
    EXPECT_EQ(secondVideo.ssrc, firstVideo.ssrc);
    EXPECT_EQ(second.audio.Packets().front().ssrc, first.audio.Packets().front().ssrc);
    EXPECT_EQ(second.videoSsrc, first.videoSsrc);
    EXPECT_EQ(second.audioSsrc, first.audioSsrc);
    EXPECT_EQ(secondVideo.ssrc, second.videoSsrc);  // the SETUP answer names the stream's SSRC
    EXPECT_FALSE(first.spropParameterSets.empty());
    EXPECT_EQ(second.spropParameterSets, first.spropParameterSets);

    std::vector<std::vector<uint8_t>> units;
    ASSERT_TRUE(second.audio.AccessUnits(&units));
    // The audio of a fresh session decodes too.
    EXPECT_EQ(second.AudioConfig(), first.AudioConfig());
    const DecodedAac decoded = RtpAacReceiver::Decode(units, second.AudioConfig());
    EXPECT_TRUE(decoded.ok) << decoded.error;
    // Both viewers were served by one open server: it never went through kClosed in between.
    EXPECT_EQ(recorder.Count(S::kClosed), 0) << Changes();
}

INSTANTIATE_TEST_SUITE_P(Leaving, SecondClientTest, ::testing::Values(Leave::Teardown, Leave::Drop),
                         [](const auto& info) { return info.param == Leave::Teardown ? "Teardown" : "Drop"; });

int AudioPackets(E2eClient& client) { return static_cast<int>(client.audio.Packets().size()); }

// Counts packets across a pause, then checks that both tracks move again after a second PLAY on
// the same session.
TEST_F(E2eTest, PauseStopsThePacketsAndPlayResumesThem) {
    OpenAndListen(true, true);
    E2eClient client;
    ASSERT_EQ(client.StartStreaming(), "");
    ASSERT_TRUE(client.WaitForVideoFrames(10, kSlow.count())) << Changes();

    EXPECT_EQ(client.rtsp.Pause().status, 200);
    ASSERT_TRUE(recorder.WaitForState(S::kPaused, kSlow)) << Changes();
    client.ReceiveAudioFor(1000);  // the controller relays the pause; in-flight packets land
    // Baselines taken after the one-second drain, so the counts must stay exactly equal over the
    // next 1.5 s.
    const int videoPaused = client.video.GetStats().packets;
    const int audioPaused = AudioPackets(client);
    client.ReceiveAudioFor(1500);
    EXPECT_EQ(client.video.GetStats().packets, videoPaused);
    EXPECT_EQ(AudioPackets(client), audioPaused);

    EXPECT_EQ(client.rtsp.Play().status, 200);
    // The first change into kStreaming came from the initial PLAY, so the skip of 1 waits for the
    // one that follows the pause.
    ASSERT_TRUE(recorder.WaitForState(S::kStreaming, kSlow, nullptr, 1)) << Changes();
    // The wait takes a total, not an increment: with 40 frames decoded so far, it waits for 55.
    const int framesPaused = client.video.GetStats().decodedFrames;
    EXPECT_TRUE(client.WaitForVideoFrames(framesPaused + 15, kSlow.count()));
    EXPECT_GT(AudioPackets(client), audioPaused);
}

struct OneTrack {
    const char* name;
    bool video;
    bool audio;
};

class OneTrackTest : public E2eTest, public ::testing::WithParamInterface<OneTrack> {};

TEST_P(OneTrackTest, StreamsOnlyTheTrackAskedFor) {
    const OneTrack track = GetParam();
    OpenAndListen(track.video, track.audio);
    E2eClient client;
    ASSERT_EQ(client.StartStreaming(), "");
    ASSERT_TRUE(recorder.WaitForState(S::kStreaming, kSlow)) << Changes();
    if (track.video) {
        EXPECT_TRUE(client.WaitForVideoFrames(30, kSlow.count()));
        EXPECT_TRUE(client.video.GetStats().firstFrameIdr);
    } else {
        // The audio path reaches its receiver within a few hundred milliseconds.
        for (int waited = 0; waited < kSlow.count() && client.audio.Packets().size() < 50; waited += 200)
            client.ReceiveAudioFor(200);
        // The loop above ends at 50 packets or once its 200 ms steps add up to kSlow; what has
        // arrived by then must form access units that decode.
        std::vector<std::vector<uint8_t>> units;
        ASSERT_TRUE(client.audio.AccessUnits(&units));
        const DecodedAac decoded = RtpAacReceiver::Decode(units, client.AudioConfig());
        EXPECT_TRUE(decoded.ok) << decoded.error;
    }
    // Gives packets of the track that was not asked for time to show up before their absence is
    // checked.
    client.ReceiveAudioFor(1000);
    // Each comparison works both ways: for VideoOnly, video packets must have arrived and the
    // audio list must be empty; for AudioOnly, the reverse.
    EXPECT_EQ(client.video.GetStats().packets > 0, track.video);
    EXPECT_EQ(!client.audio.Packets().empty(), track.audio);
}

INSTANTIATE_TEST_SUITE_P(Tracks, OneTrackTest,
                         ::testing::Values(OneTrack{"VideoOnly", true, false}, OneTrack{"AudioOnly", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
