// The listener alone on port 8086 (its own network namespace): a connection
// asks in the lobby, with the facts the caller gives each connection, until
// its SETUP takes the session and it is handed over; a stop ends the wait.
#include "StreamServer/rtsp/RtspListener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A blocking client of the listener on IPv4 loopback.
class Client {
public:
    bool Connect() {
        const SocketAddress server = *SocketAddress::Parse("127.0.0.1", RtspListener::kRtspPort);
        socket = Socket::Create(AF_INET, SOCK_STREAM, 0);
        timeval timeout{5, 0};
        ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return ::connect(socket.Get(), server.Get(), server.Length()) == 0;
    }
    bool Send(const std::string& bytes) {
        return ::send(socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What arrives until `count` answers (each ending in an empty line, no body) are in.
    std::string Answers(size_t count) {
        std::string text;
        char buffer[4096];
        while (Count(text) < count) {
            const ssize_t got = ::recv(socket.Get(), buffer, sizeof buffer, 0);
            if (got <= 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }
    uint16_t LocalPort() const {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&local), &length);
        return SocketAddress::From(local).Port();
    }

private:
    static size_t Count(const std::string& text) {
        size_t count = 0;
        for (size_t at = text.find("\r\n\r\n"); at != std::string::npos; at = text.find("\r\n\r\n", at + 4)) ++count;
        return count;
    }
    Socket socket;
};

class RtspListenerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(listener.EnsureListening(SocketAddress()), Success); }

    // The facts every connection's engine starts from; records whom they were for.
    RtspRequestProcessor::SessionFacts FactsFor(const RtspConnection::Peer& peer) {
        asked.push_back(peer);
        RtspRequestProcessor::SessionFacts facts;
        facts.clientIp = peer.clientIp;
        facts.serverIp = peer.serverIp;
        facts.serverPort = peer.serverPort;
        facts.rtpVideoPort = 50000;
        facts.rtpAudioPort = 50001;
        return facts;
    }
    ErrorCode Wait(RtspLobby::Winner* winner) {
        return listener.WaitForSession(
            stopWake, [this] { return stopped.load(); },
            [this](const RtspConnection::Peer& peer) { return FactsFor(peer); }, winner);
    }

    RtspExchangeLog log;
    RtspLoginThrottle throttle;
    RtspListener listener{log, throttle};
    WakeFd stopWake;
    std::atomic<bool> stopped{false};
    std::vector<RtspConnection::Peer> asked;
};

TEST_F(RtspListenerTest, TheConnectionWhoseSetupIsAcceptedIsHandedOverWithItsAnswer) {
    Client client;
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(
        client.Send("OPTIONS rtsp://127.0.0.1:8086/ RTSP/1.0\r\nCSeq: 1\r\n\r\n"
                    "SETUP rtsp://127.0.0.1:8086/trackID=1 RTSP/1.0\r\nCSeq: 2\r\n"
                    "Transport: RTP/AVP/UDP;unicast;client_port=6000-6001\r\n\r\n"));
    RtspLobby::Winner winner;
    ASSERT_EQ(Wait(&winner), Success);
    ASSERT_NE(winner.connection, nullptr);
    const RtspConnection::Peer& peer = winner.connection->GetPeer();
    EXPECT_EQ(peer.clientIp, "127.0.0.1");
    EXPECT_EQ(peer.clientPort, std::to_string(client.LocalPort()));
    EXPECT_EQ(peer.serverPort, "8086");
    ASSERT_EQ(asked.size(), 1u) << "one connection, one set of facts";
    EXPECT_EQ(asked[0].clientPort, peer.clientPort);
    // The SETUP that won was answered in the lobby, by the engine with those facts.
    EXPECT_EQ(winner.setup.setUpTrack, RtspRequestProcessor::Track::Video);
    EXPECT_EQ(winner.setup.rtpAddress.Port(), 6000);
    const std::string answers = client.Answers(2);
    EXPECT_NE(answers.find("CSeq: 1\r\n"), std::string::npos) << answers;
    EXPECT_NE(answers.find("server_port=50000-50000"), std::string::npos) << answers;
    EXPECT_EQ(winner.connection->processor.Facts().rtpVideoPort, 50000);
}

TEST_F(RtspListenerTest, AStopEndsTheWait) {
    // A connection that asks nothing keeps the lobby busy meanwhile.
    Client idle;
    ASSERT_TRUE(idle.Connect());
    std::thread stopper([this] {
        std::this_thread::sleep_for(100ms);
        stopped = true;
        stopWake.Signal();
    });
    RtspLobby::Winner winner;
    EXPECT_EQ(Wait(&winner), NetworkError);
    stopper.join();
    EXPECT_EQ(winner.connection, nullptr);
}

}  // namespace
