// Failures the host sees as the code of the one change to Closed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "tests/e2e/E2eClient.h"
#include "tests/e2e/E2eTest.h"
#include "tests/support/HeldTcpPort.h"

namespace {

using S = StatusRecorder;

TEST_F(E2eTest, NoCameraClosesWithCameraError) {
    if (MachineHasCamera()) GTEST_SKIP() << "this machine has a camera";
    ::unsetenv("NUV_TEST_DEVICES");
    ASSERT_EQ(nuv_stream_server_open(StatusRecorder::Record, true, true), kSuccess);
    ASSERT_TRUE(recorder.WaitForState(S::kClosed, kSlow)) << Changes();
    EXPECT_EQ(recorder.All(), (std::vector<StatusChange>{{S::kClosed, S::kOpening, kSuccess, {}},
                                                         {S::kOpening, S::kClosed, 104506, {}}}))
        << Changes();
    EXPECT_EQ(nuv_stream_server_close(), 104501);
}

TEST_F(E2eTest, TakenPortClosesWithNetworkError) {
    // Held for the whole test.
    HeldTcpPort holder(8086);
    if (!holder.Held()) GTEST_SKIP() << "port 8086 stays in use by another program: " << holder.Why();
    ASSERT_EQ(nuv_stream_server_open(StatusRecorder::Record, true, true), kSuccess);
    const bool closed = recorder.WaitForState(S::kClosed, kSlow);
    holder.Release();
    ASSERT_TRUE(closed) << Changes();
    EXPECT_EQ(recorder.All(), (std::vector<StatusChange>{{S::kClosed, S::kOpening, kSuccess, {}},
                                                         {S::kOpening, S::kClosed, 104513, {}}}))
        << Changes();
}

// The camera fails while streaming: one Closed with the camera's code, and
// the server can be opened again.
TEST_F(E2eTest, CameraFailureWhileStreamingClosesOnce) {
    ::setenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES", "45", 1);
    OpenAndListen(true, true);
    E2eClient client;
    ASSERT_EQ(client.StartStreaming(), "");
    StatusChange closed{};
    ASSERT_TRUE(recorder.WaitForState(S::kClosed, kSlow, &closed)) << Changes();
    EXPECT_EQ(closed.code, 104506);
    EXPECT_EQ(closed.oldState, S::kStreaming);
    EXPECT_GT(client.video.GetStats().decodedFrames, 0);  // it did stream before the failure
    client.ReceiveAudioFor(1500);                         // time for a second report to show up
    EXPECT_EQ(recorder.Count(S::kClosed), 1) << Changes();
    EXPECT_EQ(nuv_stream_server_close(), 104501);

    ::unsetenv("NUV_TEST_CAMERA_FAIL_AFTER_FRAMES");
    OpenAndListen(true, true);
    EXPECT_EQ(nuv_stream_server_close(), kSuccess);
}

}  // namespace
