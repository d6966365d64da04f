#include "StreamServer/control/StreamServerState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestLog.h"

namespace {

using S = StreamServerStatus;

struct Call {
    S oldState;
    S newState;
    ErrorCode code;
    std::string ipSeen;  // what the callback read back from the state machine
};

std::mutex callsMutex;
std::vector<Call> calls;

void Record(S oldState, S newState, ErrorCode code) {
    Call call{oldState, newState, code, StreamServerState::GetInstance()->GetConnectedDeviceIp()};
    std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back(call);
}

constexpr const char* kClientIp = "192.168.1.20";
constexpr const char* kOtherIp = "192.168.1.21";

class StreamServerStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        state->ResetForTesting();
        calls.clear();
    }
    void TearDown() override { state->ResetForTesting(); }

    // Walks the normal path from Closed to `target` with no callback registered.
    void Reach(S target) {
        const S path[] = {S::Opening, S::Listening, S::Connected, S::Streaming, S::Paused};
        for (S step : path) {
            if (state->getCurrentState() == target) break;
            if (step == S::Opening) state->GoToOpening(Success);
            if (step == S::Listening) state->GoToListening(Success);
            if (step == S::Connected) state->GoToConnected(kClientIp);
            if (step == S::Streaming) state->GoToStreaming(kClientIp);
            if (step == S::Paused) state->GoToPaused(kClientIp);
        }
        ASSERT_EQ(state->getCurrentState(), target);
    }

    StreamServerState* state = StreamServerState::GetInstance();
};

enum class Op { Opening, Listening, Connected, Streaming, Paused, Closed };

bool Apply(StreamServerState* state, Op op, ErrorCode code) {
    switch (op) {
        case Op::Opening: return state->GoToOpening(code);
        case Op::Listening: return state->GoToListening(code);
        case Op::Connected: return state->GoToConnected(code, kOtherIp);
        case Op::Streaming: return state->GoToStreaming(code, kClientIp);
        case Op::Paused: return state->GoToPaused(code, kClientIp);
        case Op::Closed: return state->GoToClosed(code);
    }
    return false;
}

bool HoldsClient(S status) { return status == S::Connected || status == S::Streaming || status == S::Paused; }

struct TableRow {
    Op op;
    S to;
    std::vector<S> from;  // the statuses the move is allowed from
};

TEST_F(StreamServerStateTest, EveryOperationFromEveryStatus) {
    const std::vector<TableRow> table = {
        {Op::Opening, S::Opening, {S::Closed}},
        {Op::Listening, S::Listening, {S::Opening, S::Connected, S::Streaming, S::Paused}},
        {Op::Connected, S::Connected, {S::Listening}},
        {Op::Streaming, S::Streaming, {S::Connected, S::Paused}},
        {Op::Paused, S::Paused, {S::Streaming}},
        {Op::Closed, S::Closed, {S::Opening, S::Listening, S::Connected, S::Streaming, S::Paused}},
    };
    const S statuses[] = {S::Opening, S::Listening, S::Connected, S::Streaming, S::Paused, S::Closed};
    for (const TableRow& row : table) {
        for (S from : statuses) {
            SCOPED_TRACE(std::string("to ") + StreamServerStatusName(static_cast<int32_t>(row.to)) + " from " +
                         StreamServerStatusName(static_cast<int32_t>(from)));
            SetUp();
            Reach(from);
            const std::string ipBefore = state->GetConnectedDeviceIp();
            state->SetStateChangedCallback(Record);

            const bool allowed = std::find(row.from.begin(), row.from.end(), from) != row.from.end();
            EXPECT_EQ(Apply(state, row.op, NetworkError), allowed);

            if (allowed) {
                EXPECT_EQ(state->getCurrentState(), row.to);
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].oldState, from);
                EXPECT_EQ(calls[0].newState, row.to);
                EXPECT_EQ(calls[0].code, NetworkError);
                const std::string expectedIp =
                    row.op == Op::Connected ? kOtherIp : (HoldsClient(row.to) ? ipBefore : std::string());
                EXPECT_EQ(state->GetConnectedDeviceIp(), expectedIp);
                EXPECT_EQ(calls[0].ipSeen, expectedIp);
            } else {
                EXPECT_EQ(state->getCurrentState(), from);
                EXPECT_TRUE(calls.empty());
                EXPECT_EQ(state->GetConnectedDeviceIp(), ipBefore);
            }
        }
    }
}

TEST_F(StreamServerStateTest, PredicatesFollowTheStatus) {
    Reach(S::Paused);
    EXPECT_TRUE(state->IsPaused());
    EXPECT_FALSE(state->IsStreaming());
    EXPECT_FALSE(state->IsClosed());
    state->GoToClosed(Success);
    EXPECT_TRUE(state->IsClosed());
    EXPECT_FALSE(state->IsPaused());
    EXPECT_FALSE(state->IsOpening() || state->IsListening() || state->IsConnected());
}

TEST_F(StreamServerStateTest, OtherClientCannotStartOrPauseStreaming) {
    struct Case {
        S from;
        bool streaming;  // GoToStreaming, else GoToPaused
    };
    const Case cases[] = {{S::Connected, true}, {S::Paused, true}, {S::Streaming, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(StreamServerStatusName(static_cast<int32_t>(c.from)));
        SetUp();
        Reach(c.from);
        state->SetStateChangedCallback(Record);
        const size_t logBefore = TestLogFile::Instance().Text().size();

        EXPECT_FALSE(c.streaming ? state->GoToStreaming(kOtherIp) : state->GoToPaused(kOtherIp));

        EXPECT_EQ(state->getCurrentState(), c.from);
        EXPECT_EQ(state->GetConnectedDeviceIp(), kClientIp);
        EXPECT_TRUE(calls.empty());
        const std::string added = TestLogFile::Instance().Text().substr(logBefore);
        const std::string expected =
            c.streaming ? "[StreamServerState::GoToStreaming@" : "[StreamServerState::GoToPaused@";
        const std::string message = c.streaming ? "] Could not go to Streaming. Another device is Connected.\n"
                                                : "] Could not go to Pause. Another device is Connected.\n";
        // One line: severity, function, message.
        const size_t at = added.find(expected);
        ASSERT_NE(at, std::string::npos) << added;
        const std::string line = added.substr(added.rfind('\n', at) + 1);
        EXPECT_NE(line.find("ERROR [", 0), std::string::npos) << line;
        EXPECT_NE(line.find(message), std::string::npos) << line;
    }
}

TEST_F(StreamServerStateTest, PlayWhileListeningFailsTheAddressCheck) {
    Reach(S::Listening);
    const size_t logBefore = TestLogFile::Instance().Text().size();
    EXPECT_FALSE(state->GoToStreaming(kClientIp));
    EXPECT_TRUE(state->IsListening());
    EXPECT_NE(TestLogFile::Instance().Text().substr(logBefore).find(
                  "Could not go to Streaming. Another device is Connected."),
              std::string::npos);
}

TEST_F(StreamServerStateTest, RefusedMoveWithMatchingAddressLogsNothing) {
    Reach(S::Connected);
    const size_t logBefore = TestLogFile::Instance().Text().size();
    EXPECT_FALSE(state->GoToPaused(kClientIp));  // PAUSE before PLAY
    EXPECT_TRUE(state->IsConnected());
    EXPECT_EQ(TestLogFile::Instance().Text().size(), logBefore);
}

TEST_F(StreamServerStateTest, WithoutCallbackTransitionsStillHappen) {
    EXPECT_FALSE(state->GoToClosed(Success));
    EXPECT_TRUE(state->GoToOpening(Success));
    EXPECT_TRUE(state->GoToListening(Success));
    EXPECT_TRUE(state->GoToClosed(Success));
    EXPECT_TRUE(state->IsClosed());
}

TEST_F(StreamServerStateTest, RegistrationReplacesTheEarlierCallback) {
    static std::atomic<int> firstCalls{0};
    firstCalls = 0;
    state->SetStateChangedCallback([](S, S, ErrorCode) { ++firstCalls; });
    state->GoToOpening(Success);
    state->SetStateChangedCallback(Record);
    state->GoToClosed(Success);
    EXPECT_EQ(firstCalls.load(), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].newState, S::Closed);
}

TEST_F(StreamServerStateTest, ResetForTestingForgetsEverything) {
    Reach(S::Streaming);
    state->SetStateChangedCallback(Record);
    state->ResetForTesting();
    EXPECT_TRUE(state->IsClosed());
    EXPECT_EQ(state->GetConnectedDeviceIp(), "");
    EXPECT_EQ(state->GetStateChangedCallback(), nullptr);
}

TEST_F(StreamServerStateTest, KnowsWhenItIsCallingBack) {
    static std::atomic<bool> insideSeen{false};
    insideSeen = false;
    state->SetStateChangedCallback(
        [](S, S, ErrorCode) { insideSeen = StreamServerState::IsCallingBackOnThisThread(); });
    EXPECT_FALSE(StreamServerState::IsCallingBackOnThisThread());
    state->GoToOpening(Success);
    EXPECT_TRUE(insideSeen.load());
    EXPECT_FALSE(StreamServerState::IsCallingBackOnThisThread());
}

TEST(StreamServerStatusTest, NamesAndNumbers) {
    EXPECT_STREQ(StreamServerStatusName(0), "Opening");
    EXPECT_STREQ(StreamServerStatusName(1), "Listening");
    EXPECT_STREQ(StreamServerStatusName(2), "Connected");
    EXPECT_STREQ(StreamServerStatusName(3), "Streaming");
    EXPECT_STREQ(StreamServerStatusName(4), "Paused");
    EXPECT_STREQ(StreamServerStatusName(5), "Closed");
    EXPECT_STREQ(StreamServerStatusName(6), "Unknown");
    EXPECT_STREQ(StreamServerStatusName(-1), "Unknown");
}

// Threads open, listen and close at once. Every accepted move must be a legal
// edge, each true result must have produced exactly one callback, and replaying
// the callbacks' edges must be consistent with the final status.
TEST_F(StreamServerStateTest, ConcurrentTransitionsStayConsistent) {
    static std::atomic<int> callbackCount{0};
    static std::atomic<int> illegalEdges{0};
    static std::atomic<int> opened{0};
    static std::atomic<int> closed{0};
    callbackCount = illegalEdges = opened = closed = 0;
    state->SetStateChangedCallback([](S oldState, S newState, ErrorCode) {
        ++callbackCount;
        if (newState == S::Opening) {
            ++opened;
            if (oldState != S::Closed) ++illegalEdges;
        } else if (newState == S::Closed) {
            ++closed;
            if (oldState == S::Closed) ++illegalEdges;
        } else if (newState == S::Listening) {
            if (oldState == S::Closed || oldState == S::Listening) ++illegalEdges;
        }
    });

    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                bool changed = false;
                switch ((i + t) % 3) {
                    case 0: changed = state->GoToOpening(Success); break;
                    case 1: changed = state->GoToListening(Success); break;
                    default: changed = state->GoToClosed(Success); break;
                }
                if (changed) ++accepted;
                (void)state->getCurrentState();
                (void)state->GetConnectedDeviceIp();
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(callbackCount.load(), accepted.load());
    EXPECT_EQ(illegalEdges.load(), 0);
    EXPECT_GT(opened.load(), 0);
    // Every Opening is followed by exactly one Closed unless the run ended open.
    const int stillOpen = state->IsClosed() ? 0 : 1;
    EXPECT_EQ(opened.load() - closed.load(), stillOpen);
}

}  // namespace
