// Disposing the server from inside a status callback, on the thread that
// delivers it: dispose returns at once, the server ends, nothing calls the
// host afterwards, and the next open works on a fresh server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "tests/e2e/E2eClient.h"
#include "tests/e2e/E2eTest.h"
#include "tests/support/HangGuard.h"
#include "tests/support/WaitUntil.h"

namespace {

using S = StatusRecorder;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hangs are seen within this; a working dispose takes milliseconds.
constexpr auto kHangBound = 10s;

enum class Drive {
    Open,        // open only
    Viewer,      // a viewer that goes as far as `status`
    HostClose,   // the host's close once listening
    BadCamera,   // the run fails while opening (no camera to be had)
    FailCamera,  // the camera fails while streaming
};

struct DisposeCase {
    const char* name;
    int32_t status;  // the callback into this status disposes
    Drive drive;
};

class DisposeFromCallbackTest : public E2eTest, public ::testing::WithParamInterface<DisposeCase> {};

// A viewer that walks up to `status`; the server may go away under it from
// the disposing step on, so only the steps before are checked.
void WalkViewerTo(int32_t status, E2eClient& client, StatusRecorder& recorder) {
    if (status == S::kListening) return;
    ASSERT_TRUE(recorder.WaitForState(S::kListening, std::chrono::milliseconds(20000)));
    ASSERT_TRUE(client.rtsp.Connect(8086, 20000));
    client.rtsp.Setup(0, ntohs(client.audio.Address().sin_port));
    client.rtsp.Setup(1, ntohs(client.video.Address().sin_port));
    if (status == S::kConnected) return;
    client.rtsp.Play();
    if (status == S::kStreaming) return;
    if (!recorder.WaitForState(S::kStreaming, std::chrono::milliseconds(20000))) return;
    client.rtsp.Pause();
}

TEST_P(DisposeFromCallbackTest, ReturnsAtOnceAndNothingCallsBackAfter) {
    const DisposeCase& c = GetParam();
    if (c.drive == Drive::BadCamera) ::setenv("NUV_TEST_CAMERA", "not-a-format", 1);
    if (c.drive == Drive::FailCamera) ::setenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES", "10", 1);
    auto disposing = std::make_shared<std::atomic<bool>>(false);
    auto returnedAt = std::make_shared<std::atomic<Clock::rep>>(0);
    recorder.SetHook([c, disposing, returnedAt](const StatusChange& change) {
        if (change.newState != c.status || disposing->exchange(true)) return;
        nuv_stream_server_dispose();
        *returnedAt = Clock::now().time_since_epoch().count();
    });
    E2eClient client;
    ASSERT_EQ(nuv_stream_server_open(StatusRecorder::Record, true, true), kSuccess);
    if (c.drive == Drive::Viewer) {
        ASSERT_NO_FATAL_FAILURE(WalkViewerTo(c.status, client, recorder)) << Changes();
    }
    if (c.drive == Drive::FailCamera) {
        ASSERT_EQ(client.StartStreaming(), "") << Changes();
    }
    if (c.drive == Drive::HostClose) {
        ASSERT_TRUE(recorder.WaitForState(S::kListening, kSlow)) << Changes();
        EXPECT_EQ(ReturnsWithin<int32_t>(kHangBound, "close", [] { return nuv_stream_server_close(); }), kSuccess);
    }

    ASSERT_TRUE(WaitUntil([&] { return disposing->load(); }, kSlow)) << "never reached; " << Changes();
    if (!WaitUntil([&] { return returnedAt->load() != 0; }, kHangBound))
        EndHungTest(std::string("dispose inside the callback into ") + c.name);
    // The next call works on a fresh server once the old one has ended.
    EXPECT_EQ(ReturnsWithin<int32_t>(kHangBound, "close after dispose", [] { return nuv_stream_server_close(); }),
              104501);
    std::this_thread::sleep_for(300ms);
    const Clock::time_point returned{Clock::duration(returnedAt->load())};
    for (const StatusChange& change : recorder.All())
        EXPECT_LT(change.at, returned) << "a callback after dispose returned; " << Changes();

    ::unsetenv("NUV_TEST_CAMERA");
    ::unsetenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES");
    recorder.SetHook(nullptr);
    recorder.Clear();
    OpenAndListen(true, true);
    EXPECT_EQ(nuv_stream_server_close(), kSuccess);
}

INSTANTIATE_TEST_SUITE_P(Statuses, DisposeFromCallbackTest,
                         ::testing::Values(DisposeCase{"Opening", S::kOpening, Drive::Open},
                                           DisposeCase{"Listening", S::kListening, Drive::Viewer},
                                           DisposeCase{"Connected", S::kConnected, Drive::Viewer},
                                           DisposeCase{"Streaming", S::kStreaming, Drive::Viewer},
                                           DisposeCase{"Paused", S::kPaused, Drive::Viewer},
                                           DisposeCase{"ClosedByHost", S::kClosed, Drive::HostClose},
                                           DisposeCase{"ClosedByFailedOpen", S::kClosed, Drive::BadCamera},
                                           DisposeCase{"ClosedByCameraFailure", S::kClosed, Drive::FailCamera}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// close() or dispose() inside a notice, delivered on the RTSP thread as a
// second viewer is refused: they return at once, as inside a status callback.
std::atomic<int> noticeCall{0};  // 1 close, 2 dispose
std::atomic<bool> noticeReturned{false};
void CloseOrDisposeOnNotice(int32_t, const char*, const char*) {
    if (noticeReturned.load()) return;
    if (noticeCall == 1) {
        nuv_stream_server_close();
    } else {
        nuv_stream_server_dispose();
    }
    noticeReturned = true;
}

class CallInNoticeTest : public E2eTest, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        nuv_stream_server_set_notice_callback(nullptr);
        E2eTest::TearDown();
    }
};

TEST_P(CallInNoticeTest, ReturnsAtOnceAndTheServerCloses) {
    noticeCall = GetParam();
    noticeReturned = false;
    OpenAndListen(true, true);
    nuv_stream_server_set_notice_callback(CloseOrDisposeOnNotice);
    E2eClient viewer;
    ASSERT_TRUE(viewer.rtsp.Connect(8086, 20000));
    ASSERT_EQ(viewer.rtsp.Setup(0, ntohs(viewer.audio.Address().sin_port)).status, 200);
    ASSERT_EQ(viewer.rtsp.Setup(1, ntohs(viewer.video.Address().sin_port)).status, 200);
    ASSERT_TRUE(recorder.WaitForState(S::kConnected, kSlow)) << Changes();
    RtspTestClient second;  // refused as busy: the notice
    ASSERT_TRUE(second.Connect(8086, 20000));
    second.Options();
    if (!WaitUntil([] { return noticeReturned.load(); }, kHangBound))
        EndHungTest(GetParam() == 1 ? "close inside a notice" : "dispose inside a notice");
    // A close handed off runs on a thread of its own: a host close before it
    // would close the server itself. A handed-off dispose is finished by the
    // next host call.
    if (GetParam() == 1) {
        ASSERT_TRUE(recorder.WaitForState(S::kClosed, kHangBound)) << Changes();
    }
    EXPECT_EQ(ReturnsWithin<int32_t>(kHangBound, "close after it", [] { return nuv_stream_server_close(); }), 104501);
}

INSTANTIATE_TEST_SUITE_P(Calls, CallInNoticeTest, ::testing::Values(1, 2),
                         [](const auto& info) { return std::string(info.param == 1 ? "Close" : "Dispose"); });

}  // namespace
