// RtspTlsHandshaker over socket pairs, driven like the runner drives it (poll
// its entries, hand back what poll found): a real client's handshake
// completes while a silent peer waits beside it, the silent one is given up
// at the deadline, a peer speaking no TLS fails at once, and a newcomer
// beyond the bound gives up the oldest.
#include "StreamServer/rtsp/RtspTlsHandshaker.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "Host/HostCertificate.h"
#include "Platform/Net/Socket.h"

namespace {

using Clock = RtspTlsHandshaker::Clock;

struct Pair {
    Socket server;
    Socket client;
};

Pair MakePair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {Socket(fds[0]), Socket(fds[1])};
}

class RtspTlsHandshakerTest : public testing::Test {
protected:
    void SetUp() override {
        const HostCertificate::Files made = HostCertificate::Make(folder, {{"localhost"}, {}});
        ASSERT_EQ(made.error, "");
        std::string reason;
        context = TlsContext::Load(made.certificatePath, made.keyPath, reason);
        ASSERT_NE(context, nullptr) << reason;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // One pass of the runner's loop: poll the entries (up to waitMs), then Serve.
    static std::vector<RtspTlsHandshaker::Done> Pass(RtspTlsHandshaker& handshaker, int waitMs) {
        std::vector<pollfd> fds;
        handshaker.AddPollEntries(&fds);
        ::poll(fds.data(), fds.size(), handshaker.MillisecondsToNextDeadline(Clock::now(), waitMs));
        return handshaker.Serve(fds, 0, Clock::now());
    }

    const std::string folder = testing::TempDir() + "nuv-handshaker-" + std::to_string(::getpid());
    std::shared_ptr<const TlsContext> context;
    const sockaddr_in peer{AF_INET, htons(5000), {htonl(INADDR_LOOPBACK)}, {}};
};

TEST_F(RtspTlsHandshakerTest, ClientCompletesWhileASilentPeerWaitsBeside) {
    RtspTlsHandshaker handshaker(context);
    Pair silent = MakePair();
    Pair talking = MakePair();
    handshaker.Begin(std::move(silent.server), peer, Clock::now());
    handshaker.Begin(std::move(talking.server), peer, Clock::now());
    std::thread client([&] {
        SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(clientContext);
        SSL_set_fd(ssl, talking.client.Get());
        EXPECT_EQ(SSL_connect(ssl), 1);
        SSL_free(ssl);
        SSL_CTX_free(clientContext);
    });
    std::vector<RtspTlsHandshaker::Done> done;
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (done.empty() && Clock::now() < until) done = Pass(handshaker, 200);
    client.join();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].socket.IsValid());
    EXPECT_EQ(done[0].stream->Description().rfind("TLSv1.3 ", 0), 0u);
    EXPECT_EQ(handshaker.Pending(), 1u);  // the silent one still has its time
}

TEST_F(RtspTlsHandshakerTest, SilentPeerIsGivenUpAtTheDeadline) {
    RtspTlsHandshaker handshaker(context);
    handshaker.SetTimeoutMs(150);
    Pair silent = MakePair();
    const auto start = Clock::now();
    handshaker.Begin(std::move(silent.server), peer, start);
    while (handshaker.Pending() > 0 && Clock::now() < start + std::chrono::seconds(3)) {
        EXPECT_TRUE(Pass(handshaker, 1000).empty());
    }
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_EQ(handshaker.Pending(), 0u);
    EXPECT_GE(tookMs, 140);
    EXPECT_LT(tookMs, 2000);
    // Closed on the server's side: the peer reads the end of the stream.
    char byte = 0;
    EXPECT_EQ(::recv(silent.client.Get(), &byte, 1, 0), 0);
}

TEST_F(RtspTlsHandshakerTest, PlainRtspFailsAtOnceAndTheBoundGivesUpTheOldest) {
    RtspTlsHandshaker handshaker(context);
    Pair plain = MakePair();
    const std::string options = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(::send(plain.client.Get(), options.data(), options.size(), 0), static_cast<ssize_t>(options.size()));
    handshaker.Begin(std::move(plain.server), peer, Clock::now());
    EXPECT_TRUE(Pass(handshaker, 1000).empty());
    EXPECT_EQ(handshaker.Pending(), 0u);

    std::vector<Pair> silent;
    for (size_t i = 0; i <= RtspTlsHandshaker::kMaxPending; ++i) {
        silent.push_back(MakePair());
        handshaker.Begin(std::move(silent.back().server), peer, Clock::now());
    }
    EXPECT_EQ(handshaker.Pending(), RtspTlsHandshaker::kMaxPending);
    char byte = 0;
    EXPECT_EQ(::recv(silent.front().client.Get(), &byte, 1, 0), 0);  // the oldest was closed
}

}  // namespace
