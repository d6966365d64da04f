#include "StreamServer/control/SessionLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Threading/Thread.h"
#include "tests/support/WaitUntil.h"
#include "tests/unit/StreamServer/control/SessionLoopFakes.h"

namespace {

using session_fakes::FakeServer;
using session_fakes::FakeStreamer;

constexpr uint32_t kJoinMs = 10000;
constexpr uint32_t kVideoSsrc = 0x1111;
constexpr uint32_t kAudioSsrc = 0x2222;

// The loop under test on a thread of its own, as on the controller's worker.
class SessionLoopTest : public ::testing::Test {
protected:
    void StartLoop(bool video = true, bool audio = true) {
        loop = std::make_unique<SessionLoop>(server, videoStreamer, audioStreamer,
                                             SessionLoop::Media{video, audio, kVideoSsrc, kAudioSsrc}, events, stop);
        thread = Thread::Start([this] { result = loop->Serve(); });
        ASSERT_NE(thread, nullptr);
    }
    // Starts the loop and waits until it serves its first session.
    [[nodiscard]] bool ServeFirstSession(bool video = true, bool audio = true) {
        StartLoop(video, audio);
        return thread && server.WaitForStarts(1);
    }
    // False when the loop did not take every reported event in time.
    [[nodiscard]] bool AllEventsTaken() {
        return WaitUntil([&] { return events.Size() == 0; });
    }
    // Reports each event once the loop took the one before: a Pause right
    // behind a Play would replace it.
    [[nodiscard]] bool EmitEachTaken(const std::vector<SessionEvent>& sequence) {
        for (SessionEvent event : sequence) {
            server.Emit(event);
            if (!AllEventsTaken()) return false;
        }
        return true;
    }
    void RequestStop() {
        stop = true;
        events.Push(SessionEvent::StopRequested);
    }
    // False when the loop did not return in time.
    bool Finish() {
        if (thread->Wait(kJoinMs) != WaitResult::Signalled) return false;
        thread->Join();
        return true;
    }
    void TearDown() override {
        if (thread && thread->IsRunning()) {
            RequestStop();
            ASSERT_TRUE(Finish()) << "the session loop did not end after a stop request";
        }
    }
    // Every streamer that was started was told to stop before it was waited
    // for, and nothing is left running.
    void ExpectEverythingStoppedAndJoined() {
        for (FakeStreamer* streamer : {&videoStreamer, &audioStreamer}) {
            const char* which = streamer == &videoStreamer ? "video" : "audio";
            EXPECT_FALSE(streamer->waitedWithoutStop) << which << " waited for without a Stop";
            EXPECT_FALSE(streamer->RunnersLeftRunning()) << which << " runners left running";
            if (streamer->starts > 0) {
                EXPECT_GE(streamer->stops, streamer->starts) << which;
                EXPECT_GE(streamer->waits, streamer->starts) << which;
            }
        }
        EXPECT_FALSE(server.IsRunning()) << "RTSP session left running";
    }

    FakeServer server;
    FakeStreamer videoStreamer;
    FakeStreamer audioStreamer;
    SessionEventQueue events;
    std::atomic<bool> stop{false};
    std::unique_ptr<SessionLoop> loop;
    std::unique_ptr<Thread> thread;
    ErrorCode result = Success;
};

// One way a session goes: the events the RTSP thread reports, then either
// the session's own end or a stop of the server in that status.
struct PathCase {
    const char* name;
    std::vector<SessionEvent> events;
    bool sessionEndsByItself;  // otherwise the server is stopped in that status
    bool endEventLost;         // the thread ends without its SessionEnded
    int streamerStarts;
};

class SessionLoopPathTest : public SessionLoopTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(SessionLoopPathTest, StopsAndWaitsForWhatItStarted) {
    const PathCase& path = GetParam();
    ASSERT_TRUE(ServeFirstSession());
    ASSERT_TRUE(EmitEachTaken(path.events));
    if (path.sessionEndsByItself) {
        server.EndSession(!path.endEventLost);
        // The next session is served: the RTSP thread is started again.
        ASSERT_TRUE(server.WaitForStarts(2));
    }
    RequestStop();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(result, Success);
    EXPECT_EQ(videoStreamer.starts, path.streamerStarts);
    EXPECT_EQ(audioStreamer.starts, path.streamerStarts);
    ExpectEverythingStoppedAndJoined();
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOut, SessionLoopPathTest,
    ::testing::Values(
        PathCase{"TeardownAfterPlay",
                 {SessionEvent::TracksSetUp, SessionEvent::Play, SessionEvent::Teardown},
                 true,
                 false,
                 1},
        PathCase{"DropAfterPlay",
                 {SessionEvent::TracksSetUp, SessionEvent::Play, SessionEvent::ConnectionClosed},
                 true,
                 false,
                 1},
        PathCase{"DropWhilePaused",
                 {SessionEvent::TracksSetUp, SessionEvent::Play, SessionEvent::Pause, SessionEvent::ConnectionClosed},
                 true,
                 false,
                 1},
        PathCase{"TeardownBeforePlay", {SessionEvent::TracksSetUp, SessionEvent::Teardown}, true, false, 0},
        PathCase{"DropBeforeAnyRequest", {SessionEvent::ConnectionClosed}, true, false, 0},
        PathCase{"ThreadEndsWithoutItsLastEvent", {SessionEvent::TracksSetUp, SessionEvent::Play}, true, true, 1},
        PathCase{"StopWhileListening", {}, false, false, 0},
        PathCase{"StopWhileConnected", {SessionEvent::TracksSetUp}, false, false, 0},
        PathCase{"StopWhileStreaming", {SessionEvent::TracksSetUp, SessionEvent::Play}, false, false, 1},
        PathCase{
            "StopWhilePaused", {SessionEvent::TracksSetUp, SessionEvent::Play, SessionEvent::Pause}, false, false, 1}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

TEST_F(SessionLoopTest, PlayConnectsEachStreamerToItsTrackAndSsrc) {
    ASSERT_TRUE(ServeFirstSession());
    server.Emit(SessionEvent::Play);
    ASSERT_TRUE(WaitUntil([&] { return videoStreamer.Flowing() && audioStreamer.Flowing(); }));
    EXPECT_EQ(videoStreamer.clientSocket, server.GetRtpVideoSocket());
    EXPECT_EQ(videoStreamer.clientPort, 5000);
    EXPECT_EQ(videoStreamer.ssrc, kVideoSsrc);
    EXPECT_EQ(audioStreamer.clientSocket, server.GetRtpAudioSocket());
    EXPECT_EQ(audioStreamer.clientPort, 5002);
    EXPECT_EQ(audioStreamer.ssrc, kAudioSsrc);
}

TEST_F(SessionLoopTest, AStreamerNotRequestedIsNeitherConnectedNorStarted) {
    ASSERT_TRUE(ServeFirstSession(true, false));
    server.Emit(SessionEvent::Play);
    ASSERT_TRUE(WaitUntil([&] { return videoStreamer.Flowing(); }));
    EXPECT_EQ(audioStreamer.setClients, 0);
    EXPECT_EQ(audioStreamer.starts, 0);
}

// A client that set up one track (standard profile): only that track's
// streamer is connected, started, paused and resumed; the other one's
// pipeline is never started, and the session ends as a whole one does.
struct OneTrackCase {
    const char* name;
    SessionServer::Tracks tracks;
    bool videoRequested;
    bool audioRequested;
};

class SessionLoopOneTrackTest : public SessionLoopTest, public ::testing::WithParamInterface<OneTrackCase> {};

TEST_P(SessionLoopOneTrackTest, OnlyTheTrackSetUpStreams) {
    const OneTrackCase& c = GetParam();
    server.setUpTracks = c.tracks;
    ASSERT_TRUE(ServeFirstSession(c.videoRequested, c.audioRequested));
    const bool videoStreams = c.videoRequested && c.tracks.video;
    const bool audioStreams = c.audioRequested && c.tracks.audio;
    FakeStreamer& streaming = videoStreams ? videoStreamer : audioStreamer;
    FakeStreamer& idle = videoStreams ? audioStreamer : videoStreamer;
    ASSERT_NE(videoStreams, audioStreams) << "a case streams exactly one track";
    ASSERT_TRUE(EmitEachTaken({SessionEvent::TracksSetUp, SessionEvent::Play, SessionEvent::Pause}));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(streaming.mutex);
        return streaming.pauses == 1;
    }));
    server.Emit(SessionEvent::Play);
    ASSERT_TRUE(WaitUntil([&] { return streaming.Flowing(); }));
    server.EndSession();
    ASSERT_TRUE(server.WaitForStarts(2));
    RequestStop();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(streaming.setClients, 1);
    EXPECT_EQ(streaming.starts, 1);
    EXPECT_EQ(streaming.ssrc, videoStreams ? kVideoSsrc : kAudioSsrc);
    // The loop has ended: nothing touches the streamers any more.
    EXPECT_EQ(idle.setClients, 0);
    EXPECT_EQ(idle.starts, 0);
    EXPECT_EQ(idle.plays, 0);
    EXPECT_EQ(idle.pauses, 0);
    ExpectEverythingStoppedAndJoined();
}

INSTANTIATE_TEST_SUITE_P(Tracks, SessionLoopOneTrackTest,
                         ::testing::Values(OneTrackCase{"VideoOnly", {false, true}, true, true},
                                           OneTrackCase{"AudioOnly", {true, false}, true, true},
                                           // The host streams no video: the audio the client set up is what plays.
                                           OneTrackCase{"BothSetUpVideoNotRequested", {true, true}, false, true}),
                         [](const ::testing::TestParamInfo<OneTrackCase>& info) {
                             return std::string(info.param.name);
                         });

// Toggles as a client sends them, with and without time for the loop to
// apply each one: the media always end as the last request says.
struct ToggleCase {
    int toggles;
    bool endsPlaying;
    bool gaps;
};

class SessionLoopToggleTest : public SessionLoopTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(SessionLoopToggleTest, MediaFollowTheLastRequest) {
    const ToggleCase& toggle = GetParam();
    ASSERT_TRUE(ServeFirstSession());
    server.Emit(SessionEvent::TracksSetUp);
    // Requests alternate and end with the wanted one; the first is a PLAY.
    const int count = toggle.toggles + ((toggle.toggles % 2 == 1) == toggle.endsPlaying ? 0 : 1);
    for (int i = 0; i < count; ++i) {
        server.Emit(i % 2 == 0 ? SessionEvent::Play : SessionEvent::Pause);
        if (toggle.gaps) {
            ASSERT_TRUE(AllEventsTaken());
        }
    }
    ASSERT_TRUE(AllEventsTaken());
    // The queue is empty once the last event is taken; give its Play or Pause
    // time to be applied.
    EXPECT_TRUE(WaitUntil(
        [&] { return videoStreamer.Flowing() == toggle.endsPlaying && audioStreamer.Flowing() == toggle.endsPlaying; },
        std::chrono::seconds(5)));
    EXPECT_LE(videoStreamer.starts, 1);
}

INSTANTIATE_TEST_SUITE_P(Sequences, SessionLoopToggleTest,
                         ::testing::Values(ToggleCase{1, true, false}, ToggleCase{2, false, false},
                                           ToggleCase{4, true, false}, ToggleCase{4, false, true},
                                           ToggleCase{10, true, true}, ToggleCase{10, false, false},
                                           ToggleCase{200, true, false}, ToggleCase{200, false, false},
                                           ToggleCase{200, true, true}),
                         [](const ::testing::TestParamInfo<ToggleCase>& info) {
                             return std::to_string(info.param.toggles) + (info.param.endsPlaying ? "_Play" : "_Pause") +
                                    (info.param.gaps ? "_WithGaps" : "_BackToBack");
                         });

// The runners of a session that ended paused are not started paused again.
TEST_F(SessionLoopTest, TheSessionAfterAPausedOneStartsItsStreamersPlaying) {
    ASSERT_TRUE(ServeFirstSession());
    ASSERT_TRUE(EmitEachTaken({SessionEvent::Play, SessionEvent::Pause}));
    ASSERT_TRUE(WaitUntil([&] { return !videoStreamer.Flowing(); }));
    server.EndSession();
    ASSERT_TRUE(server.WaitForStarts(2));
    server.Emit(SessionEvent::Play);
    ASSERT_TRUE(WaitUntil([&] { return videoStreamer.Flowing() && audioStreamer.Flowing(); }));
    for (FakeStreamer* streamer : {&videoStreamer, &audioStreamer}) {
        std::lock_guard lock(streamer->mutex);
        EXPECT_FALSE(streamer->startedPaused);
    }
}

TEST_F(SessionLoopTest, ARejectedClientEndsTheRunWithItsCode) {
    videoStreamer.setClientResult = VideoStreamerError;
    ASSERT_TRUE(ServeFirstSession());
    server.Emit(SessionEvent::Play);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(result, VideoStreamerError);
    EXPECT_EQ(audioStreamer.setClients, 0);
    ExpectEverythingStoppedAndJoined();
}

TEST_F(SessionLoopTest, AStreamerThatFailsToStartEndsOnlyTheSession) {
    audioStreamer.startResult = AudioStreamerError;
    ASSERT_TRUE(ServeFirstSession());
    server.Emit(SessionEvent::Play);
    ASSERT_TRUE(server.WaitForStarts(2));
    RequestStop();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(result, Success);
    EXPECT_EQ(videoStreamer.starts, 1);
    ExpectEverythingStoppedAndJoined();
}

TEST_F(SessionLoopTest, AnRtspThreadThatCannotStartEndsTheRun) {
    server.startFails = true;
    StartLoop();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(result, RtspServerStartFailed);
}

TEST_F(SessionLoopTest, AStopBeforeTheFirstSessionServesNone) {
    stop = true;
    StartLoop();
    ASSERT_TRUE(Finish());
    EXPECT_EQ(result, Success);
    EXPECT_EQ(server.Starts(), 0);
}

}  // namespace
