// One RTSP connection over a socketpair: what arrives is framed, answers go
// out whole, a gone peer is seen as closed (and costs no SIGPIPE), and
// closing after a refusal reads away what the peer still sends, within the
// byte and time limits; the session's own receive and send; and the
// settings an accepted connection gets.
#include "StreamServer/rtsp/RtspConnection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>

namespace {

using Clock = RtspConnection::Clock;
using Received = RtspConnection::Received;

const std::string kOptions = "OPTIONS rtsp://127.0.0.1:8086/ RTSP/1.0\r\nCSeq: 1\r\n\r\n";

// Gives each test a fresh connection over one end of a socketpair and plays the client on the
// other end, peer. Time is passed to the connection's calls, so limits are tested without waiting.
class RtspConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::array<int, 2> fds{};
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds.data()), 0);
        connection = std::make_unique<RtspConnection>(
            Socket(fds[0]), nullptr, RtspConnection::Peer{"192.0.2.7", "50000", "192.0.2.1", "8086"}, Clock::now());
        peer = fds[1];
    }
    void TearDown() override {
        if (peer >= 0) ::close(peer);
    }
    // An ASSERT leaves just this helper, not the calling test, and needs it to return void.
    // MSG_NOSIGNAL turns a send to a closed connection into a failed check instead of a signal
    // that ends the process.
    void PeerSends(const std::string& bytes) const {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // A single receive of up to 8192 bytes, enough for the short answers here. Nothing waiting, an
    // error and the end of the stream all come back as an empty string, so tests that must see the
    // end call recv themselves.
    std::string PeerReads() const {
        std::string text(8192, '\0');
        const ssize_t got = ::recv(peer, text.data(), text.size(), MSG_DONTWAIT);
        text.resize(got > 0 ? static_cast<size_t>(got) : 0);
        return text;
    }
    void ClosePeer() {
        ::close(peer);
        // Marks the descriptor as gone, so TearDown does not close the same number again after the
        // system may have reused it.
        peer = -1;
    }

    std::unique_ptr<RtspConnection> connection;
    int peer = -1;
};

TEST_F(RtspConnectionTest, ReceivedBytesAreFramedIntoRequests) {
    EXPECT_EQ(connection->Receive(), Received::NothingYet);
    // A request split over two receives is one message once both are in.
    PeerSends(kOptions.substr(0, 20));
    // The first 20 bytes end inside the URI, so Receive reports bytes although the framer has no
    // whole request to give out yet.
    ASSERT_EQ(connection->Receive(), Received::Bytes);
    EXPECT_FALSE(connection->framer.Next().has_value());
    PeerSends(kOptions.substr(20));
    ASSERT_EQ(connection->Receive(), Received::Bytes);
    const auto message = connection->framer.Next();
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->text, kOptions);
    EXPECT_EQ(connection->GetPeer().clientIp, "192.0.2.7");
}

TEST_F(RtspConnectionTest, AnswersGoOutWholeAndAGonePeerIsClosed) {
    const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
    ASSERT_TRUE(connection->Send(answer));
    EXPECT_EQ(PeerReads(), answer);
    ClosePeer();
    EXPECT_EQ(connection->Receive(), Received::Closed);
    // Writing to the closed pair would raise SIGPIPE without MSG_NOSIGNAL.
    EXPECT_FALSE(connection->Send(answer));
}

TEST_F(RtspConnectionTest, EndSendingShutsTheWritingSideAndDiscardsWhatFollows) {
    connection->EndSending(Clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(connection->Draining());
    char byte = 0;
    // A result of 0 is the end of the stream, where -1 would mean that the connection is merely
    // quiet. Only the sending direction is shut, so the peer can still send below.
    EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), 0) << "the peer sees the end of the answers";
    PeerSends(kOptions);
    EXPECT_TRUE(connection->Discard(Clock::now()));
    EXPECT_FALSE(connection->framer.Next().has_value()) << "what comes after is dropped, not framed";
    ClosePeer();
    EXPECT_FALSE(connection->Discard(Clock::now())) << "done once the peer has closed";
}

TEST_F(RtspConnectionTest, DiscardEndsAtItsDeadline) {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(5);
    connection->EndSending(until);
    PeerSends("x");
    EXPECT_TRUE(connection->Discard(until - std::chrono::milliseconds(1)));
    PeerSends("x");
    // A byte is waiting and the peer is still open, so the time alone ends the discarding; the
    // limit is inclusive, as 1 ms earlier it still went on.
    EXPECT_FALSE(connection->Discard(until)) << "the time is up";
}

TEST_F(RtspConnectionTest, DiscardEndsAtItsByteLimit) {
    connection->EndSending(Clock::now() + std::chrono::seconds(5));
    const std::string chunk(4096, 'x');
    bool going = true;
    size_t sent = 0;
    // The second condition ends the loop even if Discard never stops, one chunk past the limit, so
    // a broken limit fails the check below instead of hanging the test.
    while (going && sent <= RtspConnection::kLingerBytes + chunk.size()) {
        const ssize_t n = ::send(peer, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A full socket buffer makes send return -1, which adds nothing; the Discard that follows
        // empties the buffer for the next round.
        if (n > 0) sent += static_cast<size_t>(n);
        going = connection->Discard(Clock::now());
    }
    EXPECT_FALSE(going) << "a peer that never stops sending is cut off after kLingerBytes";
    EXPECT_GE(sent, RtspConnection::kLingerBytes);
}

TEST_F(RtspConnectionTest, TheSessionsReadHasTheSocketsResults) {
    char buffer[RtspConnection::kReceiveBufferSize];
    // Cleared first, so that an EAGAIN left by an earlier call cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(connection->Read(buffer, sizeof buffer), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << "nothing yet reads as a retry, not a failure";
    PeerSends(kOptions);
    ASSERT_EQ(connection->Read(buffer, sizeof buffer), static_cast<ssize_t>(kOptions.size()));
    EXPECT_EQ(std::string(buffer, kOptions.size()), kOptions);
    // Unlike Receive, Read does not pass the bytes to the framer. A caller that relied on that
    // would never see the request.
    EXPECT_FALSE(connection->framer.Next().has_value()) << "the caller frames what it read";
    ClosePeer();
    EXPECT_EQ(connection->Read(buffer, sizeof buffer), 0);
}

TEST_F(RtspConnectionTest, TheSessionsAnswersGoOutWholeUntilThePeerIsGone) {
    const std::string answer = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
    ASSERT_TRUE(connection->SendAnswer(answer));
    EXPECT_EQ(PeerReads(), answer);
    ClosePeer();
    EXPECT_FALSE(connection->SendAnswer(answer));
}

TEST_F(RtspConnectionTest, CloseAfterRefusalLeavesTheAnswerReadableAndCloses) {
    const std::string refusal = "RTSP/1.0 413 Request Entity Too Large\r\nCSeq: 3\r\n\r\n";
    ASSERT_TRUE(connection->SendAnswer(refusal));
    // The rest of the refused request, still arriving.
    PeerSends(std::string(10000, 'x'));
    ::shutdown(peer, SHUT_WR);
    // The peer has shut its writing side, so reading away the 10000 bytes comes to an end of
    // stream instead of waiting for more. Over TCP, closing with unread bytes can reset the
    // connection and cost the peer the answer, hence the reading first.
    connection->CloseAfterRefusal();
    EXPECT_EQ(connection->Fd(), INVALID_SOCKET);
    EXPECT_EQ(PeerReads(), refusal);
    char byte = 0;
    EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), 0) << "then the end of the connection";
}

TEST(RtspConnectionConfigureTest, AnAcceptedConnectionTimesOutReceivesAndKeepsAlive) {
    // The options can be set and read back on a TCP socket that was never connected, so no
    // listener is needed. The socketpair of the other tests would not do, as it has no TCP
    // options.
    Socket tcp = Socket::Create(AF_INET, SOCK_STREAM, 0);
    ASSERT_TRUE(tcp.IsValid());
    RtspConnection::Configure(tcp.Get());
    // Reads one int option. The receive timeout is a timeval and so is read separately below.
    const auto option = [&tcp](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        EXPECT_EQ(::getsockopt(tcp.Get(), level, name, &value, &length), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), RtspConnection::kKeepAliveIdleS);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), RtspConnection::kKeepAliveIntervalS);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), RtspConnection::kKeepAliveProbes);
    timeval timeout{};
    socklen_t length = sizeof timeout;
    ASSERT_EQ(::getsockopt(tcp.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, &length), 0);
    // Seconds and microseconds are joined into milliseconds: 1 s and 500000 us would give 1500.
    // Linux keeps this timeout in clock ticks, so a limit that is not a whole number of ticks may
    // read back rounded up.
    EXPECT_EQ(timeout.tv_sec * 1000 + timeout.tv_usec / 1000, RtspConnection::kReceiveTimeoutMs);
}

}  // namespace
