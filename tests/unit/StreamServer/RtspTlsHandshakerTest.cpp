// RtspTlsHandshaker over socket pairs: a real client's handshake completes, a
// silent peer is given up at the deadline, a stop ends the wait at once.
#include "StreamServer/RtspTlsHandshaker.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Host/HostCertificate.h"
#include "Platform/Net/Socket.h"

namespace {

// Gives every test its own certificate, connected socket pair and stop pipe. The handshaker works
// on the server end, and the test plays the peer on the client end.
class RtspTlsHandshakerTest : public testing::Test {
protected:
    void SetUp() override {
        const HostCertificate::Files made = HostCertificate::Make(folder, {{"localhost"}, {}});
        // A failed ASSERT here leaves SetUp early; GoogleTest then skips the test body but still
        // runs TearDown.
        ASSERT_EQ(made.error, "");
        std::string reason;
        context = TlsContext::Load(made.certificatePath, made.keyPath, reason);
        ASSERT_NE(context, nullptr) << reason;
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server = Socket(fds[0]);
        client = Socket(fds[1]);
        ASSERT_EQ(::pipe(stopPipe), 0);
    }
    void TearDown() override {
        ::close(stopPipe[0]);
        ::close(stopPipe[1]);
        std::filesystem::remove_all(folder);
    }

    // Milliseconds a handshake took to give its result.
    template <typename Run>
    static long long Timed(Run run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    }

    // The process id keeps test programs running at the same time out of each other's folder.
    const std::string folder = testing::TempDir() + "nuv-handshaker-" + std::to_string(::getpid());
    std::shared_ptr<const TlsContext> context;
    Socket server;
    Socket client;
    // Stays -1 if SetUp stops before the pipe is made, and close(-1) in TearDown then merely
    // fails.
    int stopPipe[2] = {-1, -1};
};

TEST_F(RtspTlsHandshakerTest, ClientHandshakeCompletes) {
    RtspTlsHandshaker handshaker(context);
    // SSL_connect blocks until the server side replies, so the client needs its own thread while
    // Handshake runs on this one.
    std::thread peer([this] {
        SSL_CTX* clientContext = SSL_CTX_new(TLS_client_method());
        SSL* ssl = SSL_new(clientContext);
        SSL_set_fd(ssl, client.Get());
        EXPECT_EQ(SSL_connect(ssl), 1);
        SSL_free(ssl);
        SSL_CTX_free(clientContext);
    });
    const std::shared_ptr<TlsStream> stream = handshaker.Handshake(server.Get(), stopPipe[0], "127.0.0.1:5000");
    // Join before the ASSERT, which may return: destroying a joinable thread terminates the
    // program.
    peer.join();
    ASSERT_NE(stream, nullptr);
    // With start position 0, rfind tests only the beginning of the text, so 0 means it starts with
    // the prefix.
    EXPECT_EQ(stream->Description().rfind("TLSv1.3 ", 0), 0u);
}

TEST_F(RtspTlsHandshakerTest, SilentPeerIsGivenUpAtTheDeadline) {
    RtspTlsHandshaker handshaker(context);
    handshaker.SetTimeoutMs(150);
    std::shared_ptr<TlsStream> stream;
    const long long tookMs = Timed([&] { stream = handshaker.Handshake(server.Get(), stopPipe[0], "peer"); });
    EXPECT_EQ(stream, nullptr);
    // Allows 10 ms below the 150 ms deadline for rounding and timer differences.
    EXPECT_GE(tookMs, 140);
    EXPECT_LT(tookMs, 2000);
}

TEST_F(RtspTlsHandshakerTest, StopEndsTheWaitAtOnce) {
    RtspTlsHandshaker handshaker(context);  // the product's 5 s deadline
    // Written before the handshake starts, so the pipe is already readable when the wait begins.
    ASSERT_EQ(::write(stopPipe[1], "x", 1), 1);
    std::shared_ptr<TlsStream> stream;
    const long long tookMs = Timed([&] { stream = handshaker.Handshake(server.Get(), stopPipe[0], "peer"); });
    EXPECT_EQ(stream, nullptr);
    // Well below the default deadline, so a timeout cannot pass for a stop.
    EXPECT_LT(tookMs, 1000);
}

}  // namespace
