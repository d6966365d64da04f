#include "StreamServer/control/StreamServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/HeldTcpPort.h"
#include "tests/support/StatusChangeRecorder.h"
#include "tests/support/TestLog.h"

namespace {

using S = StreamServerStatus;
constexpr auto kGenerous = std::chrono::seconds(20);

StatusChangeRecorder changes;
void Record(S oldState, S newState, ErrorCode code) {
    changes.Add(static_cast<int32_t>(oldState), static_cast<int32_t>(newState), code);
}
size_t ClosedCount() { return changes.CountInto(static_cast<int32_t>(S::Closed)); }

bool WaitForPendingCloses() {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (Core::StreamServer::PendingClosesForTesting() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class StreamServerTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override { Fresh(); }

    void Fresh() {
        ASSERT_TRUE(WaitForPendingCloses());
        Core::StreamServer::ResetInstance();
        StreamServerState::GetInstance()->ResetForTesting();
        changes.Clear();
    }

    // Opens with the recorder registered and waits for (5, 0, 100000).
    Core::StreamServer* OpenServer() {
        Core::StreamServer* server = Core::StreamServer::GetInstance();
        server->SetStateChangedEvent(Record);
        EXPECT_EQ(server->Open(true, true), Success);
        EXPECT_TRUE(changes.WaitForCount(1));
        return server;
    }

    StreamServerState* state = StreamServerState::GetInstance();
};

TEST_F(StreamServerTest, OpenThenCloseReportsBothChanges) {
    Core::StreamServer* server = OpenServer();
    EXPECT_EQ(server->GetCurrentState(), S::Opening);
    EXPECT_EQ(server->Close(), Success);
    EXPECT_EQ(server->GetCurrentState(), S::Closed);
    EXPECT_EQ(changes.All(), (std::vector<Change>{{5, 0, Success}, {0, 5, Success}}));
    EXPECT_TRUE(MainController::IsStopRequested());
}

TEST_F(StreamServerTest, CanOpenAgainAfterClose) {
    Core::StreamServer* server = OpenServer();
    ASSERT_EQ(server->Close(), Success);
    EXPECT_EQ(server->Open(false, true), Success);
    EXPECT_FALSE(MainController::IsStopRequested());
    EXPECT_EQ(server->Close(), Success);
    EXPECT_EQ(changes.All(), (std::vector<Change>{{5, 0, Success}, {0, 5, Success}, {5, 0, Success}, {0, 5, Success}}));
}

// A refused call changes nothing and reports nothing.
TEST_F(StreamServerTest, RefusalsLeaveTheStatusAlone) {
    struct Case {
        const char* name;
        S status;   // reached by Open and, past Opening, by moving the state machine
        bool open;  // Open(video, audio), else Close
        bool video;
        bool audio;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"close never opened", S::Closed, false, false, false, AlreadyClosed},
        {"open without media", S::Closed, true, false, false, InvalidParameter},
        {"open while opening", S::Opening, true, true, true, AlreadyOpen},
        {"open while listening", S::Listening, true, true, false, AlreadyOpen},
        {"open while connected", S::Connected, true, false, true, AlreadyOpen},
        {"open while streaming", S::Streaming, true, true, true, AlreadyOpen},
        {"open while paused", S::Paused, true, true, true, AlreadyOpen},
        {"open without media while listening", S::Listening, true, false, false, AlreadyOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Core::StreamServer* server = Core::StreamServer::GetInstance();
        if (c.status != S::Closed) {
            ASSERT_EQ(server->Open(true, true), Success);
        }
        if (c.status != S::Closed && c.status != S::Opening) state->GoToListening(Success);
        if (c.status == S::Connected || c.status == S::Streaming || c.status == S::Paused) {
            state->GoToConnected("10.1.1.1");
        }
        if (c.status == S::Streaming || c.status == S::Paused) state->GoToStreaming("10.1.1.1");
        if (c.status == S::Paused) state->GoToPaused("10.1.1.1");
        ASSERT_EQ(server->GetCurrentState(), c.status);
        server->SetStateChangedEvent(Record);

        EXPECT_EQ(c.open ? server->Open(c.video, c.audio) : server->Close(), c.expected);

        EXPECT_EQ(server->GetCurrentState(), c.status);
        EXPECT_TRUE(changes.All().empty());
    }
}

TEST_F(StreamServerTest, ConnectedDeviceIpOnlyWhileAClientHoldsTheSession) {
    Core::StreamServer* server = OpenServer();
    EXPECT_EQ(server->GetConnectedDeviceIp(), "");
    state->GoToListening(Success);
    EXPECT_EQ(server->GetConnectedDeviceIp(), "");
    state->GoToConnected("10.0.0.7");
    EXPECT_EQ(server->GetConnectedDeviceIp(), "10.0.0.7");
    state->GoToStreaming("10.0.0.7");
    EXPECT_EQ(server->GetConnectedDeviceIp(), "10.0.0.7");
    EXPECT_EQ(server->Close(), Success);
    EXPECT_EQ(server->GetConnectedDeviceIp(), "");
    EXPECT_EQ(changes.All().back(), Change(3, 5, Success));
}

TEST_F(StreamServerTest, ErrorReportClosesWithItsCodeOnce) {
    Core::StreamServer* server = OpenServer();
    state->GoToListening(Success);
    const size_t logBefore = TestLogFile::Instance().Text().size();
    std::thread reporter([] { Core::StreamServer::OnErrorOccured(NetworkError); });
    reporter.join();
    ASSERT_TRUE(changes.WaitForCount(3));
    ASSERT_TRUE(WaitForPendingCloses());
    EXPECT_EQ(changes.All().back(), Change(1, 5, NetworkError));
    EXPECT_EQ(ClosedCount(), 1u);
    const std::string added = TestLogFile::Instance().Text().substr(logBefore);
    EXPECT_NE(added.find("ERROR ["), std::string::npos) << added;
    EXPECT_NE(added.find("[Core::StreamServer::OnErrorOccured@"), std::string::npos) << added;
    EXPECT_NE(added.find("] Error Occured: 104513\n"), std::string::npos) << added;
    EXPECT_NE(added.find("[Core::StreamServer::Close@"), std::string::npos) << added;
    EXPECT_EQ(server->Close(), AlreadyClosed);
    EXPECT_EQ(server->Open(true, true), Success);  // a closed server opens again
}

// The RTSP port is taken: the failure to bind it is logged and reported
// once, and no second session tries again before the close.
TEST_F(StreamServerTest, ATakenRtspPortFailsTheRunOnce) {
    HeldTcpPort holder(8086);
    ASSERT_TRUE(holder.Held()) << "port 8086 is taken by someone else: " << holder.Why();
    const LogSince log;
    OpenServer();
    const bool closed = changes.WaitForCount(2);
    holder.Release();
    ASSERT_TRUE(closed);
    ASSERT_TRUE(WaitForPendingCloses());
    EXPECT_EQ(changes.All().back(), Change(0, 5, NetworkError));
    const std::string added = log.Text();
    const auto count = [&](const std::string& text) {
        size_t found = 0;
        for (size_t at = added.find(text); at != std::string::npos; at = added.find(text, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count("Could not bind RTSP listening socket"), 1u) << added;
    EXPECT_EQ(count("Error Occured: 104513"), 1u) << added;
}

TEST_F(StreamServerTest, ErrorReportWithoutAServerIsDropped) {
    Core::StreamServer::ResetInstance();
    state->SetStateChangedCallback(Record);
    Core::StreamServer::OnErrorOccured(CameraError);
    ASSERT_TRUE(WaitForPendingCloses());
    EXPECT_TRUE(changes.All().empty());
    EXPECT_TRUE(state->IsClosed());
}

// The host's Close and an error report race: one Closed, no deadlock, and the
// host's result tells which of the two closed the server.
TEST_F(StreamServerTest, HostCloseRacingAnErrorReportClosesOnce) {
    Core::StreamServer* server = Core::StreamServer::GetInstance();
    server->SetStateChangedEvent(Record);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        changes.Clear();
        ASSERT_EQ(server->Open(true, true), Success);
        std::thread reporter([] { Core::StreamServer::OnErrorOccured(CameraError); });
        const ErrorCode closeResult = server->Close();
        reporter.join();
        ASSERT_TRUE(WaitForPendingCloses());

        ASSERT_EQ(ClosedCount(), 1u);
        const Change closed = changes.All().back();
        EXPECT_EQ(std::get<1>(closed), 5);
        if (closeResult == Success) {
            EXPECT_EQ(std::get<2>(closed), Success);
        } else {
            EXPECT_EQ(closeResult, AlreadyClosed);
            EXPECT_EQ(std::get<2>(closed), CameraError);
        }
    }
}

TEST_F(StreamServerTest, ResetWhileAnErrorReportIsPendingClosesOnce) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        Fresh();
        OpenServer();
        std::thread reporter([] { Core::StreamServer::OnErrorOccured(MicrophoneError); });
        Core::StreamServer::ResetInstance();
        reporter.join();
        ASSERT_TRUE(WaitForPendingCloses());
        EXPECT_EQ(ClosedCount(), 1u);
        EXPECT_TRUE(state->IsClosed());
    }
    // The fresh singleton works.
    changes.Clear();
    OpenServer();
    EXPECT_EQ(Core::StreamServer::GetInstance()->Close(), Success);
    EXPECT_EQ(changes.All().back(), Change(0, 5, Success));
}

TEST_F(StreamServerTest, ResetInstanceClosesARunningServer) {
    OpenServer();
    const size_t logBefore = TestLogFile::Instance().Text().size();
    Core::StreamServer::ResetInstance();
    const std::string added = TestLogFile::Instance().Text().substr(logBefore);
    const size_t reset = added.find("[Core::StreamServer::ResetInstance@");
    const size_t cleanUp = added.find("[Core::StreamServer::~StreamServer@");
    const size_t closing = added.find("] Closing Stream Server\n");
    EXPECT_NE(added.find("] Reseting Stream Server\n"), std::string::npos) << added;
    EXPECT_NE(added.find("] Stream Server CleanUp\n"), std::string::npos) << added;
    EXPECT_LT(reset, cleanUp);
    EXPECT_LT(cleanUp, closing);
    EXPECT_NE(closing, std::string::npos);
    EXPECT_EQ(changes.All(), (std::vector<Change>{{5, 0, Success}, {0, 5, Success}}));
    // The state machine outlives the server: status and callback stay.
    EXPECT_TRUE(state->IsClosed());
    EXPECT_EQ(state->GetStateChangedCallback(), &Record);
}

// The status callback of a server thread's transition (here Listening, made as
// the RTSP thread would) closes the server; the close must not wait on the
// thread it was called from.
TEST_F(StreamServerTest, CloseFromInsideAStatusCallbackOnAServerThread) {
    OpenServer();
    static std::atomic<int> closeResult{0};
    closeResult = 0;
    state->SetStateChangedCallback([](S oldState, S newState, ErrorCode code) {
        Record(oldState, newState, code);
        if (newState == S::Listening) closeResult = Core::StreamServer::GetInstance()->Close();
    });
    std::thread rtspLike([this] { state->GoToListening(Success); });
    rtspLike.join();
    ASSERT_TRUE(changes.WaitForCount(3));
    ASSERT_TRUE(WaitForPendingCloses());
    EXPECT_EQ(closeResult.load(), Success);
    EXPECT_EQ(changes.All(), (std::vector<Change>{{5, 0, Success}, {0, 1, Success}, {1, 5, Success}}));
}

// Closing from the Opening callback runs on the host's own thread, inside Open.
TEST_F(StreamServerTest, CloseFromInsideTheOpeningCallback) {
    static std::atomic<int> closeResult{0};
    closeResult = 0;
    Core::StreamServer* server = Core::StreamServer::GetInstance();
    server->SetStateChangedEvent([](S oldState, S newState, ErrorCode code) {
        Record(oldState, newState, code);
        if (newState == S::Opening) closeResult = Core::StreamServer::GetInstance()->Close();
    });
    EXPECT_EQ(server->Open(true, true), Success);
    EXPECT_EQ(closeResult.load(), Success);
    EXPECT_TRUE(server->GetCurrentState() == S::Closed);
    EXPECT_EQ(changes.All(), (std::vector<Change>{{5, 0, Success}, {0, 5, Success}}));
    // No worker was left behind: the server opens and closes normally.
    server->SetStateChangedEvent(Record);
    EXPECT_EQ(server->Open(true, true), Success);
    EXPECT_EQ(server->Close(), Success);
}

// A host's status callback that opens again from the first change to Closed,
// after a late failure report of the closed run when asked; that Open's result
// is kept.
std::atomic<int> reopenResult{0};
std::atomic<bool> reopened{false};
template <bool kLateReportFirst>
void ReopenOnFirstClosed(S oldState, S newState, ErrorCode code) {
    Record(oldState, newState, code);
    if (newState != S::Closed || reopened.exchange(true)) return;
    // Its close waits for the lifecycle this Close holds.
    if (kLateReportFirst) Core::StreamServer::OnErrorOccured(CameraError);
    reopenResult = Core::StreamServer::GetInstance()->Open(true, false);
}

// A host that reopens from the Closed callback of its own Close.
TEST_F(StreamServerTest, OpenFromInsideTheClosedCallback) {
    reopenResult = 0;
    reopened = false;
    Core::StreamServer* server = Core::StreamServer::GetInstance();
    server->SetStateChangedEvent(ReopenOnFirstClosed<false>);
    ASSERT_EQ(server->Open(true, true), Success);
    EXPECT_EQ(server->Close(), Success);
    EXPECT_EQ(reopenResult.load(), Success);
    EXPECT_EQ(server->GetCurrentState(), S::Opening);
    EXPECT_EQ(server->Close(), Success);
    EXPECT_EQ(ClosedCount(), 2u);
}

// A failure reported while its run is being closed reaches the lifecycle
// only after the host has opened again: it must not close the new run.
TEST_F(StreamServerTest, ALateErrorReportLeavesTheNextRunOpen) {
    reopenResult = 0;
    reopened = false;
    Core::StreamServer* server = Core::StreamServer::GetInstance();
    server->SetStateChangedEvent(ReopenOnFirstClosed<true>);
    ASSERT_EQ(server->Open(true, true), Success);
    EXPECT_EQ(server->Close(), Success);
    ASSERT_TRUE(WaitForPendingCloses());
    EXPECT_EQ(reopenResult.load(), Success);
    EXPECT_EQ(ClosedCount(), 1u);
    EXPECT_EQ(server->Close(), Success);
    // Closed by the host (the reopened run may have reached Listening first), not by the report.
    const Change last = changes.All().back();
    EXPECT_EQ(std::get<1>(last), 5);
    EXPECT_EQ(std::get<2>(last), Success);
}

}  // namespace
