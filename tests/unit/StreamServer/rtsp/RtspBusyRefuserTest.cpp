// The listener's refusal of newcomers while a client is served, alone over
// socketpairs: each whole first request is answered 503 with its CSeq and the
// connection closed, a silent one is closed at its deadline, and no more than
// kMaxPending wait at once.
#include "StreamServer/rtsp/RtspBusyRefuser.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = RtspBusyRefuser::Clock;
using namespace std::chrono_literals;

// One connection's two ends: each test moves the server end into the refuser, while the peer end
// stays here and is closed with the pair. A copy would close the peer descriptor twice, so pairs
// are held by unique_ptr.
struct Pair {
    Socket server;
    int peer = -1;
    ~Pair() {
        if (peer >= 0) ::close(peer);
    }
};

std::unique_ptr<Pair> MakePair() {
    std::array<int, 2> fds{};
    // SOCK_NONBLOCK applies to both ends, so a read with nothing waiting returns at once instead
    // of hanging the test.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds.data()) != 0) return nullptr;
    auto pair = std::make_unique<Pair>();
    pair->server = Socket(fds[0]);
    pair->peer = fds[1];
    return pair;
}

// What the peer has been sent, and whether the server closed its side.
std::string ReadAll(int fd, bool* closed) {
    std::string text;
    char buffer[1024];
    *closed = false;
    for (;;) {
        // A result of 0 is the end of the stream; an open but empty socket gives -1 because of
        // MSG_DONTWAIT. Both end the loop, but just the 0 counts as closed.
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            continue;
        }
        *closed = got == 0;
        return text;
    }
}

// One turn of a poll loop with the time handed in, so a test reaches a deadline without sleeping.
// The zero timeout collects what is ready now, and the refuser's entries start at index 0 because
// nothing else was added.
void ServeReady(RtspBusyRefuser& refuser, Clock::time_point now) {
    std::vector<pollfd> fds;
    refuser.AddPollEntries(&fds);
    ::poll(fds.data(), fds.size(), 0);
    refuser.Serve(fds, 0, now);
}

TEST(RtspBusyRefuserTest, AWholeRequestIsAnswered503WithItsCSeqAndClosed) {
    RtspBusyRefuser refuser;
    auto pair = MakePair();
    ASSERT_TRUE(pair);
    refuser.Adopt(std::move(pair->server), "192.0.2.7", RtspFramer{}, Clock::now() + 2s);
    EXPECT_EQ(refuser.Pending(), 1u);
    const std::string options = "OPTIONS rtsp://127.0.0.1:8086/ RTSP/1.0\r\nCSeq: 5\r\n\r\n";
    ASSERT_EQ(::send(pair->peer, options.data(), options.size(), 0), static_cast<ssize_t>(options.size()));
    ServeReady(refuser, Clock::now());
    bool closed = false;
    const std::string answer = ReadAll(pair->peer, &closed);
    // rfind from position 0 can match nowhere but at the start, so this checks the first line of
    // the answer.
    EXPECT_EQ(answer.rfind("RTSP/1.0 503 Service Unavailable\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("CSeq: 5\r\n"), std::string::npos) << answer;
    EXPECT_TRUE(closed);
    EXPECT_EQ(refuser.Pending(), 0u);
}

TEST(RtspBusyRefuserTest, ARequestAlreadyReadIsAnsweredOnAdoption) {
    RtspBusyRefuser refuser;
    auto pair = MakePair();
    ASSERT_TRUE(pair);
    RtspFramer framer;
    framer.Append("DESCRIBE rtsp://127.0.0.1:8086/ RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    // No ServeReady follows: the framer already holds the whole request and the peer sends nothing
    // more, so Adopt itself has to answer and close.
    refuser.Adopt(std::move(pair->server), "192.0.2.7", std::move(framer), Clock::now() + 2s);
    bool closed = false;
    EXPECT_NE(ReadAll(pair->peer, &closed).find("503 Service Unavailable"), std::string::npos);
    EXPECT_TRUE(closed);
    EXPECT_EQ(refuser.Pending(), 0u);
}

TEST(RtspBusyRefuserTest, ASilentNewcomerIsClosedAtItsDeadline) {
    RtspBusyRefuser refuser;
    auto pair = MakePair();
    ASSERT_TRUE(pair);
    const Clock::time_point deadline = Clock::now() + 2s;
    refuser.Adopt(std::move(pair->server), "192.0.2.7", RtspFramer{}, deadline);
    // With 60000 ms offered as the wait, the nearer deadline has to shorten it to 2000 ms or less.
    EXPECT_LE(refuser.MillisecondsToNextDeadline(Clock::now(), 60000), 2000);
    // The deadline is inclusive: 1 ms before it the newcomer stays, at exactly that time it is
    // closed.
    ServeReady(refuser, deadline - 1ms);
    EXPECT_EQ(refuser.Pending(), 1u) << "still in time";
    ServeReady(refuser, deadline);
    EXPECT_EQ(refuser.Pending(), 0u);
    bool closed = false;
    EXPECT_EQ(ReadAll(pair->peer, &closed), "");
    EXPECT_TRUE(closed);
}

TEST(RtspBusyRefuserTest, AtMostMaxPendingWaitAndTheOldestGoesFirst) {
    RtspBusyRefuser refuser;
    std::vector<std::unique_ptr<Pair>> pairs;
    // Runs kMaxPending + 1 times, so the last Adopt finds no room left. Keeping the pairs holds
    // the peer ends open until they are read below.
    for (size_t i = 0; i <= RtspBusyRefuser::kMaxPending; ++i) {
        pairs.push_back(MakePair());
        ASSERT_TRUE(pairs.back());
        refuser.Adopt(std::move(pairs.back()->server), "192.0.2.7", RtspFramer{}, Clock::now() + 2s);
    }
    EXPECT_EQ(refuser.Pending(), RtspBusyRefuser::kMaxPending);
    bool closed = false;
    ReadAll(pairs.front()->peer, &closed);
    EXPECT_TRUE(closed) << "the oldest made room";
    // ReadAll sets closed to false first, so the true from the oldest peer cannot carry over.
    ReadAll(pairs.back()->peer, &closed);
    EXPECT_FALSE(closed) << "the newest waits for its request";
    refuser.CloseAll();
}

}  // namespace
