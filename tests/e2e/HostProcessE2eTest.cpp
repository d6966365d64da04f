// The built host, nuv-stream-server, as a child process: how it ends on each
// stop signal, that it outlives a reader of its output that goes away, what
// it says when a failure ends it (each cause with what to try), and its lines
// for refused viewers and failed logins, and the families it listens on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/HeldTcpPort.h"
#include "tests/support/RtspTestClient.h"

// Starts the host binary as a separate program, drives it with signals and RTSP requests, and
// judges it by its exit status and printed text. A HostProcess owns the child and both pipes: a
// test waits for a line on stdout, acts, then waits for the exit, which also collects what is left
// in the pipes. Stderr is read during that last wait alone, so Errors() is empty before it. The
// runs use the same TCP port 8086, so one host must be gone before the next starts. Free helpers
// compute Digest logins and probe the port over IPv4 or IPv6.
extern char** environ;

namespace {

// An upper bound, not a delay: the waits return as soon as their event arrives. It also serves as
// the connect time-out of the RTSP clients.
constexpr int kWaitMs = 15000;

// One run of the host with stdout and stderr on pipes the test reads.
class HostProcess {
public:
    // Leaves pid at -1 when a pipe or the spawn fails, so a test must check Started() before it
    // uses the object.
    explicit HostProcess(const std::vector<std::string>& options, const std::vector<std::string>& extraEnv = {}) {
        int out[2];
        int err[2];
        // Close-on-exec keeps the pipe ends themselves out of the child; the copies that adddup2
        // makes on 1 and 2 do not inherit the flag. Were the child to hold a read end of its own
        // stdout, CloseOutput would not break the pipe.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> args{NUV_HOST_BINARY};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // The pointers refer to the strings inside args, so args must be complete before this
        // loop: a later insert could move the strings. The same holds for env and envp below.
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env = Environment();
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (std::string& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        // posix_spawn does not search PATH, so NUV_HOST_BINARY has to be a path to the file.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        // The write ends were closed just before, which leaves the child as their holder. Without
        // that, a read here would never see the end of the output after the child exits.
        outFd = out[0];
        errFd = err[0];
    }
    ~HostProcess() {
        // An exitStatus of -1 means the child has not been reaped, as when an assertion left the
        // test early. Killing and waiting frees port 8086 for the next test and leaves no zombie.
        // The pid check matters because kill with -1 addresses every process the user may signal.
        if (pid > 0 && exitStatus == -1) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        CloseOutput();
        if (errFd >= 0) ::close(errFd);
    }

    bool Started() const { return pid > 0; }
    // Reads stdout until it holds `text`; false after the time-out or at its end.
    bool WaitForOutput(const std::string& text, int timeoutMs = kWaitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Searches everything read so far, so a line that came in during an earlier wait is found
        // at once without reading. Text that is expected twice cannot be waited for a second time
        // this way.
        while (out.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // A quiet pipe makes ReadSome return true, so the time-out is noticed here on the next
            // round, when no time is left.
            if (left.count() <= 0 || !ReadSome(outFd, &out, static_cast<int>(left.count()))) return false;
        }
        return true;
    }
    // The reader of stdout goes away, as `| head -1` does after its line.
    void CloseOutput() {
        if (outFd >= 0) ::close(outFd);
        // The -1 makes a second call harmless, which the destructor relies on, and tells
        // WaitForExit to leave stdout alone.
        outFd = -1;
    }
    // Requires a started child that has not been reaped yet; the tests assert Started() first.
    void Signal(int signal) { ::kill(pid, signal); }
    // The exit status, or -1 when it did not exit normally in time; the rest
    // of stdout and stderr is read meanwhile.
    int WaitForExit(int timeoutMs = kWaitMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Alternates between checking for the exit and reading both pipes for up to 20 ms each.
        // Reading must go on meanwhile: a child that fills a pipe blocks in its write and would
        // never exit.
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // Death by a signal is reported the way a shell does, as 128 plus its number:
                // SIGSEGV, 11, gives 139. Such a crash therefore differs both from an ordinary
                // exit with 0 or 1 and from the -1 of a time-out.
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                // What the child wrote just before it exited is still in the pipes, and the tests
                // search for those last lines.
                if (outFd >= 0) ReadAll(outFd, &out);
                ReadAll(errFd, &err);
                return exitStatus;
            }
            if (outFd >= 0) ReadSome(outFd, &out, 20);
            ReadSome(errFd, &err, 20);
        }
        return -1;
    }
    const std::string& Output() const { return out; }
    const std::string& Errors() const { return err; }

private:
    static std::vector<std::string> Environment() {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // rfind with position 0 tests for a prefix. The inherited APPDATA is dropped so that
            // the entry added below is not shadowed by an earlier one of the same name.
            if (std::string(*entry).rfind("APPDATA=", 0) != 0) env.emplace_back(*entry);
        }
        // Named after the test process, not the child, so the hosts that one test program starts
        // share a folder.
        const std::string folder =
            std::filesystem::temp_directory_path() / ("nuv-host-test-" + std::to_string(::getpid()));
        env.push_back("APPDATA=" + folder + "/Roaming");
        return env;
    }
    // Returns false at the end of the pipe or on a read error, and true otherwise, even if nothing
    // arrived in time. Callers that need a time limit must keep it themselves.
    static bool ReadSome(int fd, std::string* into, int timeoutMs) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0) return true;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        into->append(buffer, static_cast<size_t>(got));
        return true;
    }
    static void ReadAll(int fd, std::string* into) {
        // Waits up to 200 ms for a first piece, then goes on while more is ready at once. It stops
        // at a pause too, not just at the end of the pipe, so a descriptor still held open
        // elsewhere cannot make it hang.
        while (ReadSome(fd, into, 200)) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, 0) <= 0) return;
        }
    }

    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    // Stays -1 until WaitForExit has reaped the child; the values stored there are never negative.
    int exitStatus = -1;
    std::string out;
    std::string err;
};

struct StopSignalCase {
    int signal;
    const char* name;
};

class HostStopSignalTest : public ::testing::TestWithParam<StopSignalCase> {};

// The signal is sent after Listening, so the host is stopped while it serves, not while it starts.
// The output is searched after the exit, when the closing lines have been collected.
TEST_P(HostStopSignalTest, ClosesTheServerAndExitsWithZero) {
    HostProcess host({"--source", "test"});
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitForOutput("-> Listening")) << host.Output();
    host.Signal(GetParam().signal);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Output() << host.Errors();
    EXPECT_NE(host.Output().find(std::string(GetParam().name) + " received; closing"), std::string::npos)
        << host.Output();
    EXPECT_NE(host.Output().find("-> Closed (code 100000)"), std::string::npos) << host.Output();
}

INSTANTIATE_TEST_SUITE_P(Signals, HostStopSignalTest,
                         ::testing::Values(StopSignalCase{SIGINT, "SIGINT"}, StopSignalCase{SIGTERM, "SIGTERM"},
                                           StopSignalCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<StopSignalCase>& info) { return info.param.name; });

// `nuv-stream-server | head -1`: head reads one line and exits, and every
// later status line meets a closed pipe.
TEST(HostProcessTest, ServesOnAfterTheReaderOfItsOutputHasGone) {
    HostProcess host({"--source", "test"});
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitForOutput("-> Listening")) << host.Output();
    host.CloseOutput();
    // Each session's status lines (Connected, Streaming, Listening) meet the
    // closed pipe; the next session is still served.
    for (int session = 0; session < 2; ++session) {
        // These client ports have no receiver behind them in this test; the RTSP answers and the
        // status lines they cause are what counts.
        RtspTestClient client;
        ASSERT_TRUE(client.Connect(8086, kWaitMs)) << "session " << session;
        EXPECT_EQ(client.Describe().status, 200) << "session " << session;
        EXPECT_EQ(client.Setup(0, 47000).status, 200) << "session " << session;
        EXPECT_EQ(client.Setup(1, 47002).status, 200) << "session " << session;
        EXPECT_EQ(client.Play().status, 200) << "session " << session;
        EXPECT_EQ(client.Teardown().status, 200) << "session " << session;
        client.Close();
    }
    host.Signal(SIGTERM);
    // A host ended by SIGPIPE, signal 13, would give 141 here instead of 0.
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
}

TEST(HostProcessTest, SaysWhichSystemDeviceIsMissingAndWhatToTry) {
    if (std::filesystem::exists("/dev/video0")) GTEST_SKIP() << "this machine has a camera";
    HostProcess host({"--source", "system"});
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.WaitForExit(), 1) << host.Output() << host.Errors();
    EXPECT_NE(host.Errors().find("hint: no usable camera was found"), std::string::npos) << host.Errors();
    EXPECT_NE(host.Errors().find("--source test"), std::string::npos) << host.Errors();
    EXPECT_NE(host.Errors().find("--no-video"), std::string::npos) << host.Errors();
    // The advice has to be printed before the closing line, so the positions of the two in stderr
    // are compared.
    EXPECT_LT(host.Errors().find("hint: "), host.Errors().find("server closed: CameraError (104506)")) << host.Errors();
}

// Tells whether the host can be expected to name the process behind a port. Elsewhere the test
// still demands the hint, but not the pid in it.
bool SsCanNameHolders() {
    return ::geteuid() == 0 && (std::filesystem::exists("/usr/bin/ss") || std::filesystem::exists("/bin/ss"));
}

TEST(HostProcessTest, SaysWhoHoldsTheTakenPortAndWhatToTry) {
    // Lives until the end of the test, so the port stays taken for the host's whole run.
    const HeldTcpPort port(8086);
    ASSERT_TRUE(port.Held()) << "port 8086 is taken by someone else: " << port.Why();
    HostProcess host({"--source", "test"});
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.WaitForExit(), 1) << host.Output() << host.Errors();
    const std::string& errors = host.Errors();
    // [::]:8086 where the machine has IPv6 (both families), 0.0.0.0:8086 where not.
    EXPECT_TRUE(errors.find("hint: TCP port 8086 ([::]:8086) is in use by ") != std::string::npos ||
                errors.find("hint: TCP port 8086 (0.0.0.0:8086) is in use by ") != std::string::npos)
        << errors;
    EXPECT_NE(errors.find("--listen"), std::string::npos) << errors;
    if (SsCanNameHolders()) {
        // The holder is this test program itself, hence its own pid.
        EXPECT_NE(errors.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos) << errors;
    }
    EXPECT_LT(errors.find("hint: "), errors.find("server closed: NetworkError (104513)")) << errors;
}

TEST(HostProcessTest, SaysTheListenAddressIsNotThisMachines) {
    // TEST-NET-1: never an address of a test machine.
    HostProcess host({"--source", "test", "--listen", "192.0.2.1"});
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(host.WaitForExit(), 1) << host.Output() << host.Errors();
    const std::string& errors = host.Errors();
    EXPECT_NE(errors.find("hint: --listen 192.0.2.1 is not an address of this machine (its addresses: "),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("127.0.0.1"), std::string::npos) << errors;
    EXPECT_LT(errors.find("hint: "), errors.find("server closed: NetworkError (104513)")) << errors;
}

TEST(HostProcessTest, SaysItsProfileAndAuthenticationAtStart) {
    HostProcess host({"--source", "test", "--rtsp-profile", "standard"});
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitForOutput("-> Listening")) << host.Output();
    // The leading newline ties the match to the start of a line. There is no further wait, so both
    // lines must be printed before the Listening one.
    EXPECT_NE(host.Output().find("\nanswer profile: standard"), std::string::npos) << host.Output();
    EXPECT_NE(host.Output().find("\nauthentication: off"), std::string::npos) << host.Output();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
}

// A refused second viewer and a failed login each get a line naming the
// peer; what the client sent in them arrives escaped, never as raw bytes.
std::string Md5Hex(const std::string& text) {
    uint8_t digest[16];
    av_md5_sum(digest, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()));
    std::string hex;
    for (const uint8_t byte : digest) {
        constexpr char kDigits[] = "0123456789abcdef";
        // High half first: the byte 0xc3 becomes "c3". Lower case is part of the result, because
        // the Digest hashes below are taken over this text.
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

// The nonce of a 401 answer's first challenge.
std::string NonceOf(const RtspAnswer& answer) {
    const std::string challenge = answer.Header("WWW-Authenticate");
    const size_t at = challenge.find("nonce=\"");
    // The 7 is the length of nonce=" with its quote; the value runs from there to the next quote.
    // A missing nonce gives an empty string.
    return at == std::string::npos ? "" : challenge.substr(at + 7, challenge.find('"', at + 7) - at - 7);
}

// The MD5 Authorization line of user "viewer" for one request.
std::string DigestAuthorization(const std::string& nonce, const std::string& method, const std::string& uri,
                                const std::string& password) {
    // The Digest form without qop: the response hashes the first hash, the nonce and the hash of
    // method and URI. The realm must be the same here and in the header, and a line made for one
    // method or URI does not fit another.
    const std::string ha1 = Md5Hex("viewer:nuvstream:" + password);
    const std::string response = Md5Hex(ha1 + ":" + nonce + ":" + Md5Hex(method + ":" + uri));
    return "Authorization: Digest username=\"viewer\", realm=\"nuvstream\", nonce=\"" + nonce + "\", uri=\"" + uri +
           "\", response=\"" + response + "\"\r\n";
}

TEST(HostProcessTest, SaysWhenItRefusesAViewerOrALogin) {
    // The password travels in the environment, while the user name is an option.
    HostProcess host({"--source", "test", "--user", "viewer"}, {"NUV_RTSP_PASSWORD=right-password"});
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitForOutput("-> Listening")) << host.Output();
    EXPECT_NE(host.Output().find("\nauthentication: Digest; RTSP clients must log in as user viewer"),
              std::string::npos)
        << host.Output();

    RtspTestClient served;
    ASSERT_TRUE(served.Connect(8086, kWaitMs));
    ASSERT_EQ(served.Options().status, 200);
    // Only a client that set up a session holds the server.
    const RtspAnswer challenged = served.Describe();
    ASSERT_EQ(challenged.status, 401);
    // Used both as the request's target and inside the Digest hash, so the two cannot differ.
    const std::string setupUrl = "rtsp://127.0.0.1:8086/trackID=0";
    ASSERT_EQ(served
                  .Request("SETUP", setupUrl,
                           "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n" +
                               DigestAuthorization(NonceOf(challenged), "SETUP", setupUrl, "right-password"))
                  .status,
              200);
    RtspTestClient second;
    ASSERT_TRUE(second.Connect(8086, kWaitMs));
    // The escape byte and the two UTF-8 bytes must come out as the plain characters \x1b, \xc3 and
    // \xa9, while the printable [2J between them stays as it is.
    EXPECT_EQ(second.Request("OPTIONS", "*", "User-Agent: x\x1b[2Jy\xc3\xa9\r\n").status, 503);
    EXPECT_TRUE(host.WaitForOutput("viewer 127.0.0.1 (\"x\\x1b[2Jy\\xc3\\xa9\") refused (503)")) << host.Output();

    // The name holds a quote escaped for the header; once unescaped, that quote is logged as \x22,
    // so it cannot end the quoted name early.
    const std::string authorization =
        "Authorization: Digest username=\"\xc3\xa9v\\\"il\", realm=\"nuvstream\", nonce=\"00\", "
        "uri=\"rtsp://127.0.0.1:8086/\", response=\"0123456789abcdef0123456789abcdef\"\r\n";
    EXPECT_EQ(served.Request("DESCRIBE", "rtsp://127.0.0.1:8086/", authorization).status, 401);
    EXPECT_TRUE(host.WaitForOutput("login failed from 127.0.0.1 as user \"\\xc3\\xa9v\\x22il\"")) << host.Output();
    // The fifth failure in a row locks the address out.
    for (int failure = 2; failure <= 5; ++failure) {
        // The request above was the first failure, so counting from 2 to 5 makes five. The fifth
        // is still answered with 401; the lockout shows in the host's output.
        EXPECT_EQ(served.Request("DESCRIBE", "rtsp://127.0.0.1:8086/", authorization).status, 401) << failure;
    }
    EXPECT_TRUE(host.WaitForOutput("locked out: 127.0.0.1 after repeated failed logins")) << host.Output();
    EXPECT_EQ(host.Output().find('\x1b'), std::string::npos) << "a client's escape byte reached the terminal";
    served.Close();
    second.Close();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
}

// --source auto hands the choice to the library, which falls back to the
// test devices on a machine without a camera, whatever NUV_TEST_DEVICES says.
TEST(HostProcessTest, AutoSourceFallsBackToTheTestDevices) {
    if (std::filesystem::exists("/dev/video0")) GTEST_SKIP() << "this machine has a camera";
    HostProcess host({"--source", "auto", "--no-audio"}, {"NUV_TEST_DEVICES=0"});
    ASSERT_TRUE(host.Started());
    EXPECT_TRUE(host.WaitForOutput("listening: ")) << host.Output() << host.Errors();
    // Not waited for, so the notice of the fallback must come before the listening line.
    EXPECT_NE(host.Output().find("no camera found on this machine; using the built-in test devices\n"),
              std::string::npos)
        << host.Output();
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
}

// The answer to an OPTIONS sent to ip:8086 over a connection of its own;
// empty when the connection is refused.
std::string OptionsAnswerFrom(const std::string& ip) {
    sockaddr_storage address{};
    socklen_t length = 0;
    // Both pointers view the same zeroed storage, which is large enough for either family; the one
    // whose text form parses decides how it is filled in.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(8086);
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(8086);
        length = sizeof *v6;
    }
    const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
        const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        pollfd ready{fd, POLLIN, 0};
        char buffer[512];
        if (::poll(&ready, 1, kWaitMs) > 0) {
            // One read is enough, as the callers compare just the status line at the start. An
            // answer that never comes leaves the string empty, the same as a refused connection.
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got > 0) answer.assign(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

// Without --listen both families are served and named; --listen ::1 serves
// IPv6 loopback alone, so 127.0.0.1 is refused.
TEST(HostProcessTest, ListensOnBothFamiliesOrOnTheIpv6AddressGiven) {
    {
        // The inner scope ends this host before the next one starts, since both need port 8086.
        HostProcess host({"--source", "test"});
        ASSERT_TRUE(host.Started());
        // In the test's network namespace loopback is the only interface.
        ASSERT_TRUE(host.WaitForOutput("listening: rtsp://127.0.0.1:8086/ and rtsp://[::1]:8086/\n")) << host.Output();
        for (const char* ip : {"127.0.0.1", "::1"}) {
            EXPECT_EQ(OptionsAnswerFrom(ip).rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << ip;
        }
        host.Signal(SIGTERM);
        EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
    }
    HostProcess host({"--source", "test", "--listen", "::1"});
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitForOutput("listening: rtsp://[::1]:8086/\n")) << host.Output() << host.Errors();
    // The probe over ::1 that follows shows that the host does answer, so the empty result here
    // comes from the address and not from a dead server.
    EXPECT_EQ(OptionsAnswerFrom("127.0.0.1"), "") << "--listen ::1 served 127.0.0.1";
    EXPECT_EQ(OptionsAnswerFrom("::1").rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitForExit(), 0) << host.Errors();
}

}  // namespace
