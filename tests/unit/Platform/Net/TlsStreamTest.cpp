// TlsContext and TlsStream over socket pairs: the server's non-blocking
// handshake, reads and writes against a real OpenSSL client, and what
// refused, cut and malformed peers get.
#include "Platform/Net/TlsStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Host/HostCertificate.h"
#include "Platform/Net/Socket.h"

namespace {

using Status = TlsStream::Status;

// OpenSSL objects are released through their own functions, so unique_ptr needs a deleter for
// them.
struct ClientContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
// Freeing the SSL object leaves the descriptor open, because SSL_set_fd does not take ownership.
// The fixture's client socket closes it.
struct ClientSslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Runs one step of the server until it is no longer waiting, polling the
// socket for what it waits for; gives up after a second without progress.
template <typename Step>
TlsStream::Result Pump(SOCKET fd, Step step) {
    for (;;) {
        // The step is repeated unchanged after each wait, so it must be one that can be called
        // again, like a write that offers the same bytes.
        const TlsStream::Result result = step();
        const short events = TlsStream::PollEvents(result.status);
        // No events to wait for means that the step has ended, whether well, closed or failed.
        if (events == 0) return result;
        pollfd waitFor{fd, events, 0};
        // The second applies to each wait and not to the whole run. A timeout and a poll error
        // both end as Failed, and this result comes from here, so the stream itself may have no
        // failure reason.
        if (::poll(&waitFor, 1, 1000) <= 0) return {Status::Failed, 0};
    }
}

// One certificate and one server context serve the whole suite, while each test gets a fresh
// socket pair. The server end does not block and is driven through Pump on the test's thread. The
// client end blocks, so a client that takes part in the handshake runs on a thread of its own.
class TlsStreamTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The certificate must carry "localhost", because the client checks that name during the
        // handshake.
        const HostCertificate::Files made = HostCertificate::Make(Folder(), {{"localhost"}, {"127.0.0.1"}});
        ASSERT_EQ(made.error, "");
        certificatePath = made.certificatePath;
        keyPath = made.keyPath;
        fingerprint = made.fingerprint;
        std::string reason;
        context = TlsContext::Load(certificatePath, keyPath, reason);
        ASSERT_NE(context, nullptr) << reason;
    }
    static void TearDownTestSuite() {
        context.reset();
        std::filesystem::remove_all(Folder());
    }
    // The process id keeps test processes that run at the same time out of each other's folder.
    static std::string Folder() { return testing::TempDir() + "nuv-tls-" + std::to_string(::getpid()); }

    void SetUp() override { Connect(); }

    // A fresh socket pair with a server stream on one end.
    void Connect() {
        // The old stream works on the descriptor of the old server socket, so it has to go before
        // that socket is replaced and closed.
        stream.reset();
        int fds[2];
        // TLS needs no more than a reliable byte stream, so a local socket pair does without ports
        // and listening.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        server = Socket(fds[0]);
        client = Socket(fds[1]);
        ASSERT_EQ(::fcntl(server.Get(), F_SETFL, O_NONBLOCK), 0);
        // The stream is given the bare descriptor, while server keeps owning it. The socket
        // therefore has to stay open as long as the stream is used.
        stream = std::make_unique<TlsStream>(context, server.Get());
        ASSERT_TRUE(stream->IsValid());
    }

    // A blocking client that trusts the certificate as its CA, limited to one version.
    std::unique_ptr<SSL, ClientSslFree> Client(int version, const std::string& caFile = certificatePath) {
        // Replaces the context of an earlier client. An SSL object made from it holds its own
        // reference and is not affected.
        clientContext.reset(SSL_CTX_new(TLS_client_method()));
        // Setting the lowest and the highest version to the same value leaves the client one
        // version to offer, so the handshake cannot settle on another.
        SSL_CTX_set_min_proto_version(clientContext.get(), version);
        SSL_CTX_set_max_proto_version(clientContext.get(), version);
        SSL_CTX_load_verify_locations(clientContext.get(), caFile.c_str(), nullptr);
        SSL_CTX_set_verify(clientContext.get(), SSL_VERIFY_PEER, nullptr);
        std::unique_ptr<SSL, ClientSslFree> ssl(SSL_new(clientContext.get()));
        SSL_set_fd(ssl.get(), client.Get());
        // Adds the host name to the checks. Without it a trusted certificate for a different name
        // would be accepted.
        SSL_set1_host(ssl.get(), "localhost");
        return ssl;
    }

    TlsStream::Result ServerHandshake() {
        return Pump(server.Get(), [this] { return stream->Handshake(); });
    }

    // Feeds raw bytes from the client's side, closes it, and runs the handshake.
    TlsStream::Result HandshakeAfterRawBytes(const std::string& bytes) {
        // The bytes go into the socket's buffer before the server reads, so no client thread is
        // needed. Just the sending side is shut down then: the server meets the end of the stream
        // instead of waiting, and can still send an alert.
        EXPECT_EQ(::send(client.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        ::shutdown(client.Get(), SHUT_WR);
        return ServerHandshake();
    }

    static inline std::string certificatePath;
    static inline std::string keyPath;
    static inline std::string fingerprint;
    static inline std::shared_ptr<const TlsContext> context;
    const std::string folder = Folder();
    Socket server;
    Socket client;
    // Declared after server, so it is destroyed while the descriptor is still open.
    std::unique_ptr<TlsStream> stream;
    std::unique_ptr<SSL_CTX, ClientContextFree> clientContext;
};

TEST_F(TlsStreamTest, BothVersionsCarryBytesBothWays) {
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version);
        // SetUp has already connected the pair for the first version. The second needs a new one,
        // because the first connection has been shut down.
        if (version == TLS1_3_VERSION) Connect();
        auto ssl = Client(version);
        std::string echoed;
        // The two sides of a handshake wait for each other, so the blocking client needs its own
        // thread. A failed ASSERT in here leaves the lambda and not the test.
        std::thread peer([&] {
            ASSERT_EQ(SSL_connect(ssl.get()), 1);
            const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
            SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()));
            char buffer[64] = {};
            const int read = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (read > 0) echoed.assign(buffer, static_cast<size_t>(read));
            // Sends the TLS closing message. The server's last Read below must report it as Closed
            // and not as a failure.
            SSL_shutdown(ssl.get());
        });
        ASSERT_EQ(ServerHandshake().status, Status::Ok);
        std::array<uint8_t, 256> buffer{};
        const TlsStream::Result read = Pump(server.Get(), [&] { return stream->Read(buffer); });
        ASSERT_EQ(read.status, Status::Ok);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data()), read.bytes),
                  "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        const std::string answer = "RTSP/1.0 200 OK\r\n";
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
        EXPECT_EQ(Pump(server.Get(), [&] { return stream->Write(bytes); }).bytes, answer.size());
        // echoed is written by the client's thread, so it may be read after the join and not
        // before.
        peer.join();
        EXPECT_EQ(echoed, answer);
        EXPECT_EQ(Pump(server.Get(), [&] { return stream->Read(buffer); }).status, Status::Closed);
        // Searching backwards from position 0 can match at the start alone, so this tests for a
        // prefix.
        EXPECT_EQ(stream->Description().rfind(version == TLS1_3_VERSION ? "TLSv1.3 " : "TLSv1.2 ", 0), 0u)
            << stream->Description();
    }
}

TEST_F(TlsStreamTest, OlderVersionsAreRefused) {
    auto ssl = Client(TLS1_1_VERSION);
    SSL_CTX_set_security_level(clientContext.get(), 0);  // let the client offer it at all
    std::thread peer([&] {
        // Once the connect has failed, the shutdown gives a server that still waits an end of
        // stream, rather than leaving it to the timeout in Pump.
        EXPECT_NE(SSL_connect(ssl.get()), 1);
        ::shutdown(client.Get(), SHUT_RDWR);
    });
    EXPECT_EQ(ServerHandshake().status, Status::Failed);
    peer.join();
    EXPECT_NE(stream->FailureReason().find("protocol"), std::string::npos) << stream->FailureReason();
}

// A client that checks the certificate refuses an expired one: the server's
// handshake fails with the client's alert as its reason.
TEST_F(TlsStreamTest, ExpiredCertificateIsRefusedByACheckingClient) {
    // Lies inside the suite's folder, so it is removed together with it.
    const std::string expiredFolder = folder + "/expired-served";
    const HostCertificate::Files expired =
        HostCertificate::Make(expiredFolder, {{"localhost"}, {"127.0.0.1"}}, 1, -86400 * 3);
    ASSERT_EQ(expired.error, "");
    std::string reason;
    const auto expiredContext = TlsContext::Load(expired.certificatePath, expired.keyPath, reason);
    ASSERT_NE(expiredContext, nullptr) << reason;
    // Replaces the fixture's stream before it has exchanged a byte, so the new one starts on an
    // unused connection.
    stream = std::make_unique<TlsStream>(expiredContext, server.Get());
    auto ssl = Client(TLS1_3_VERSION, expired.certificatePath);  // trusted, yet expired
    std::thread peer([&] {
        EXPECT_NE(SSL_connect(ssl.get()), 1);
        // The verify result tells an expired certificate from an untrusted one, which would make
        // the connect fail just the same.
        EXPECT_EQ(SSL_get_verify_result(ssl.get()), X509_V_ERR_CERT_HAS_EXPIRED);
    });
    // In TLS 1.3 the client checks the certificate before it sends its last handshake message. The
    // server is still waiting for that message, so the alert ends its handshake and not a later
    // read.
    EXPECT_EQ(ServerHandshake().status, Status::Failed);
    peer.join();
    EXPECT_NE(stream->FailureReason().find("certificate expired"), std::string::npos) << stream->FailureReason();
}

TEST_F(TlsStreamTest, LargeWritesGoOutInPartsAndArriveWhole) {
    std::vector<uint8_t> data(1 << 20);
    // The second term keeps the pattern from repeating every 256 bytes: i * 7 gives the same byte
    // at 0 and 256, but i / 251 makes them 0 and 1. A lost or swapped part would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    // A small send buffer fills quickly, so a write of 1 MiB cannot be taken in one go.
    const int small = 16 * 1024;
    ::setsockopt(server.Get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto ssl = Client(TLS1_3_VERSION);
    std::vector<uint8_t> received;
    std::thread peer([&] {
        ASSERT_EQ(SSL_connect(ssl.get()), 1);
        std::vector<uint8_t> buffer(8192);
        while (received.size() < data.size()) {
            const int read = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
            if (read <= 0) break;
            received.insert(received.end(), buffer.begin(), buffer.begin() + read);
        }
    });
    ASSERT_EQ(ServerHandshake().status, Status::Ok);
    size_t sent = 0;
    int partial = 0;
    // Ok means that some bytes were taken, not necessarily all. The next write starts after those,
    // while rest stays the same during the waits inside Pump, as OpenSSL expects when a blocked
    // write is repeated.
    while (sent < data.size()) {
        const auto rest = std::span<const uint8_t>(data).subspan(sent);
        const TlsStream::Result written = Pump(server.Get(), [&] { return stream->Write(rest); });
        ASSERT_EQ(written.status, Status::Ok);
        if (written.bytes < rest.size()) ++partial;
        sent += written.bytes;
    }
    // The client's thread fills received, so the comparison has to wait for it.
    peer.join();
    EXPECT_GT(partial, 0);
    EXPECT_EQ(received, data);
}

TEST_F(TlsStreamTest, ReadsAndWritesFromTwoThreadsAtOnce) {
    auto ssl = Client(TLS1_3_VERSION);
    // The client sends 200 * 10 = 2000 bytes and the server 200 * 100 = 20000, at the same time.
    constexpr int kRounds = 200;
    std::thread peer([&] {
        ASSERT_EQ(SSL_connect(ssl.get()), 1);
        // Drains on a second thread while this one writes: the server sees both at once.
        int clientFd = client.Get();
        (void)clientFd;
        char buffer[4096];
        int written = 0;
        size_t read = 0;
        const size_t expected = size_t{kRounds} * 100;
        ::fcntl(client.Get(), F_SETFL, O_NONBLOCK);
        // One thread alternates between writing and reading on a non-blocking socket, so neither
        // direction can hold up the other. A write that is not taken is not counted and is offered
        // again on the next pass.
        while (written < kRounds || read < expected) {
            if (written < kRounds && SSL_write(ssl.get(), "0123456789", 10) == 10) ++written;
            const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
            if (got > 0) read += static_cast<size_t>(got);
            // No data yet is normal here and the loop goes on. Any other read error ends it, and
            // the byte count after the loop then shows the shortfall.
            if (got <= 0 && SSL_get_error(ssl.get(), got) != SSL_ERROR_WANT_READ) break;
        }
        EXPECT_EQ(read, expected);
    });
    // The handshake is finished before the second server thread starts. After that the writer and
    // this thread use the same stream, one for each direction.
    ASSERT_EQ(ServerHandshake().status, Status::Ok);
    std::thread writer([&] {
        const std::string block(100, 'm');
        const auto bytes = std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size());
        for (int i = 0; i < kRounds; ++i) {
            size_t sent = 0;
            while (sent < bytes.size()) {
                const TlsStream::Result written =
                    Pump(server.Get(), [&] { return stream->Write(bytes.subspan(sent)); });
                ASSERT_EQ(written.status, Status::Ok);
                sent += written.bytes;
            }
        }
    });
    size_t read = 0;
    std::array<uint8_t, 512> buffer{};
    // Stops at the exact number of bytes the client sends. One more read would wait for data that
    // does not come and fail in Pump.
    while (read < size_t{kRounds} * 10) {
        const TlsStream::Result got = Pump(server.Get(), [&] { return stream->Read(buffer); });
        ASSERT_EQ(got.status, Status::Ok);
        read += got.bytes;
    }
    writer.join();
    peer.join();
    EXPECT_EQ(read, size_t{kRounds} * 10);
}

TEST_F(TlsStreamTest, PeersThatSpeakNoTlsFailTheHandshake) {
    // A TLS record header: type, version, length (big endian), then the body.
    auto record = [](uint8_t type, uint16_t version, const std::string& body, int lengthDelta = 0) {
        // lengthDelta lets the header promise more than follows. An empty body with 300 gives the
        // length bytes 01 2C and nothing after them, which is a record cut off behind its header.
        const auto length = static_cast<uint16_t>(static_cast<int>(body.size()) + lengthDelta);
        return std::string{static_cast<char>(type), static_cast<char>(version >> 8), static_cast<char>(version & 0xFF),
                           static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
               body;
    };
    // The explicit length of 6 is needed because the second byte is zero, where a plain C string
    // would end.
    const std::string helloHead("\x01\x00\x01\xfc\x03\x03", 6);  // ClientHello, 508 bytes, TLS 1.2
    struct Case {
        const char* name;
        std::string bytes;
        bool closedAllowed;  // a cut that the library sees as the peer's end of stream
    };
    // The cut hello announces 106 + 408 = 514 bytes and delivers 106. The oversized record
    // announces 64 + 20000 = 20064, above the limit of 16384 + 2048 = 18432, and must be refused
    // on its header without waiting for the rest.
    const Case cases[] = {
        {"plain RTSP", "OPTIONS rtsp://127.0.0.1:8086/ RTSP/1.0\r\nCSeq: 1\r\n\r\n", false},
        {"HTTP", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false},
        {"nothing at all", "", true},
        {"record header only", record(22, 0x0301, "", 300).substr(0, 5), true},
        {"hello cut in the middle", record(22, 0x0301, helloHead + std::string(100, 'a'), 408), true},
        {"record over 16 KiB + 2048", record(22, 0x0303, std::string(64, 'x'), 20000), false},
        {"unknown record type", record(99, 0x0303, std::string(10, 'x')), false},
        {"application data before the handshake", record(23, 0x0303, std::string(40, 'x')), false},
        {"change cipher spec first", record(20, 0x0303, "\x01"), false},
        {"alert first", record(21, 0x0303, std::string("\x02\x28", 2)), false},
        {"empty handshake record", record(22, 0x0303, ""), true},
        {"handshake of a wrong type", record(22, 0x0303, std::string("\x02\x00\x00\x04zzzz", 8)), false},
        {"hello with a garbage body", record(22, 0x0301, std::string("\x01\x00\x00\x20", 4) + std::string(32, '\xff')),
         false},
        {"SSL 2 hello", std::string("\x80\x2e\x01\x00\x02\x00\x15\x00\x00\x00\x10", 11) + std::string(37, 'c'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own pair, as the one before has a failed handshake and a client side
        // that is shut for sending.
        Connect();
        const TlsStream::Result result = HandshakeAfterRawBytes(c.bytes);
        EXPECT_NE(result.status, Status::Ok);
        // A cut may be reported as Closed or as Failed, and either is accepted. The other cases
        // must fail and give a reason.
        if (!c.closedAllowed) {
            EXPECT_EQ(result.status, Status::Failed);
            EXPECT_NE(stream->FailureReason(), "");
        }
        // The reason is the library's, never the peer's own bytes.
        EXPECT_EQ(stream->FailureReason().find("OPTIONS"), std::string::npos);
    }
}

TEST_F(TlsStreamTest, ContextLoadNamesWhatIsWrong) {
    // The fingerprint computed from the loaded file has to equal the one reported when the
    // certificate was made.
    EXPECT_EQ(context->Fingerprint(), fingerprint);
    EXPECT_FALSE(context->HasExpired());
    const HostCertificate::Files other = HostCertificate::Make(folder + "/other", {{"localhost"}, {}});
    const HostCertificate::Files expired =
        HostCertificate::Make(folder + "/expired", {{"localhost"}, {}}, 1, -86400 * 3);
    // Joining the two messages checks both at once, since the sum is empty when neither has an
    // error.
    ASSERT_EQ(other.error + expired.error, "");
    const std::string garbage = folder + "/garbage";
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before Load reads it.
    std::ofstream(garbage) << "garbage\n";
    const std::string unreadable = folder + "/unreadable.key";
    // Works on a copy, because the suite's other tests share the original key. Removing the folder
    // later still works: deleting a file depends on the folder's permissions and not on its own.
    std::filesystem::copy_file(keyPath, unreadable);
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    struct Case {
        std::string certificate;
        std::string key;
        // The beginning of the message. What follows it, such as the library's own explanation
        // after the colon, is not compared.
        std::string expected;
    };
    std::vector<Case> cases = {
        {folder + "/missing", keyPath, "cannot read " + folder + "/missing: No such file or directory"},
        {garbage, keyPath, "no usable certificate in " + garbage + ": "},
        {certificatePath, garbage, "no usable private key in " + garbage + ": "},
        {certificatePath, other.keyPath, "the key in " + other.keyPath + " does not belong to the certificate"},
    };
    // Root reads any file, whatever its mode.
    if (::geteuid() != 0) cases.push_back({certificatePath, unreadable, "cannot read " + unreadable + ": Permission"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        std::string reason;
        EXPECT_EQ(TlsContext::Load(c.certificate, c.key, reason), nullptr);
        EXPECT_EQ(reason.rfind(c.expected, 0), 0u) << reason;
    }
    std::string reason;
    // Expiry does not make loading fail. A caller that cares has to ask HasExpired afterwards.
    const auto loadedExpired = TlsContext::Load(expired.certificatePath, expired.keyPath, reason);
    ASSERT_NE(loadedExpired, nullptr) << reason;
    EXPECT_TRUE(loadedExpired->HasExpired());
}

}  // namespace
