// Closing the server in every status, from a status callback's thread, and
// while an error report closes it too: one Closed, no deadlock, promptly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

#include "tests/e2e/E2eClient.h"
#include "tests/e2e/E2eTest.h"

namespace {

using S = StatusRecorder;
using namespace std::chrono_literals;

// Brings the server from Closed to `status` (a viewer is needed from Connected on).
void Reach(int32_t status, E2eClient& client, StatusRecorder& recorder) {
    ASSERT_EQ(nuv_stream_server_open(StatusRecorder::Record, true, true), 100000);
    if (status == S::kOpening) return;
    ASSERT_TRUE(recorder.WaitForState(S::kListening, 20s));
    if (status == S::kListening) return;
    ASSERT_TRUE(client.rtsp.Connect(8086, 20000));
    ASSERT_EQ(client.rtsp.Setup(0, ntohs(client.audio.Address().sin_port)).status, 200);
    ASSERT_EQ(client.rtsp.Setup(1, ntohs(client.video.Address().sin_port)).status, 200);
    ASSERT_TRUE(recorder.WaitForState(S::kConnected, 20s));
    if (status == S::kConnected) return;
    ASSERT_EQ(client.rtsp.Play().status, 200);
    ASSERT_TRUE(recorder.WaitForState(S::kStreaming, 20s));
    ASSERT_TRUE(client.WaitForVideoFrames(5, 20000));
    if (status == S::kStreaming) return;
    ASSERT_EQ(client.rtsp.Pause().status, 200);
    ASSERT_TRUE(recorder.WaitForState(S::kPaused, 20s));
}

// The bound a host can rely on; the sanitizers' slower pipeline shutdown
// gets a margin on top.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long long kCloseBoundMs = 2500;
#else
constexpr long long kCloseBoundMs = 1500;
#endif

struct CloseCase {
    const char* name;
    int32_t status;
};

class CloseInStatusTest : public E2eTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseInStatusTest, ReachesClosedWithinTheBound) {
    E2eClient client;
    ASSERT_NO_FATAL_FAILURE(Reach(GetParam().status, client, recorder)) << Changes();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nuv_stream_server_close(), kSuccess);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("close from %s took %lld ms\n", GetParam().name, static_cast<long long>(took.count()));
    RecordProperty("close_ms", static_cast<int>(took.count()));
    StatusChange closed{};
    ASSERT_TRUE(recorder.WaitForState(S::kClosed, 0ms, &closed)) << "Closed is emitted before close returns";
    EXPECT_EQ(closed, (StatusChange{GetParam().status, S::kClosed, kSuccess, {}})) << Changes();
    EXPECT_LT(took.count(), kCloseBoundMs);
}

INSTANTIATE_TEST_SUITE_P(Statuses, CloseInStatusTest,
                         ::testing::Values(CloseCase{"Opening", S::kOpening}, CloseCase{"Listening", S::kListening},
                                           CloseCase{"Connected", S::kConnected}, CloseCase{"Streaming", S::kStreaming},
                                           CloseCase{"Paused", S::kPaused}),
                         [](const auto& info) { return std::string(info.param.name); });

class CloseFromCallbackTest : public E2eTest, public ::testing::WithParamInterface<CloseCase> {};

// The host closes from inside the callback of a transition, on the thread
// that made it (the host's own for Opening, the RTSP thread for the others).
TEST_P(CloseFromCallbackTest, ClosesOnceWithoutDeadlock) {
    const int32_t trigger = GetParam().status;
    auto answered = std::make_shared<std::atomic<int32_t>>(0);
    recorder.SetHook([trigger, answered](const StatusChange& change) {
        if (change.newState == trigger && answered->load() == 0) *answered = nuv_stream_server_close();
    });
    E2eClient client;
    ASSERT_EQ(nuv_stream_server_open(StatusRecorder::Record, true, true), kSuccess);
    if (trigger == S::kStreaming) {
        ASSERT_TRUE(recorder.WaitForState(S::kListening, kSlow)) << Changes();
        // The session may end under the client at any step from PLAY on.
        client.StartStreaming();
    }
    StatusChange closed{};
    ASSERT_TRUE(recorder.WaitForState(S::kClosed, kSlow, &closed)) << Changes();
    EXPECT_EQ(answered->load(), kSuccess);
    EXPECT_EQ(closed, (StatusChange{trigger, S::kClosed, kSuccess, {}})) << Changes();
    std::this_thread::sleep_for(1s);  // a second Closed would come from the closing thread
    EXPECT_EQ(recorder.Count(S::kClosed), 1) << Changes();
    EXPECT_EQ(nuv_stream_server_close(), 104501);
}

INSTANTIATE_TEST_SUITE_P(Transitions, CloseFromCallbackTest,
                         ::testing::Values(CloseCase{"Opening", S::kOpening}, CloseCase{"Listening", S::kListening},
                                           CloseCase{"Streaming", S::kStreaming}),
                         [](const auto& info) { return std::string(info.param.name); });

// The camera fails around the time the host closes: whichever close comes
// first wins, the other is refused or finds it done; one Closed either way.
TEST_F(E2eTest, HostCloseRacingAnErrorReportClosesOnce) {
    ::setenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES", "10", 1);
    for (const int delayMs : {200, 300, 400}) {
        SCOPED_TRACE(delayMs);
        recorder.Clear();
        E2eClient client;
        OpenAndListen(true, true);
        ASSERT_EQ(client.StartStreaming(), "");
        ASSERT_TRUE(recorder.WaitForState(S::kStreaming, kSlow)) << Changes();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        auto closing = std::async(std::launch::async, [] { return nuv_stream_server_close(); });
        ASSERT_EQ(closing.wait_for(kSlow), std::future_status::ready) << "close deadlocked; " << Changes();
        const int32_t answer = closing.get();
        EXPECT_TRUE(answer == kSuccess || answer == 104501) << answer;
        StatusChange closed{};
        ASSERT_TRUE(recorder.WaitForState(S::kClosed, kSlow, &closed)) << Changes();
        EXPECT_TRUE(closed.code == kSuccess || closed.code == 104506) << closed.code;
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(recorder.Count(S::kClosed), 1) << Changes();
        std::printf("delay %d ms: close answered %d, Closed with %d\n", delayMs, answer, closed.code);
    }
}

}  // namespace
