// The runner over loopback on port 8086, driven by a scripted client and by
// ffmpeg's RTSP client.
#include "StreamServer/rtsp/RtspServerRunner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <cstdio>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/Net/Socket.h"
#include "StreamServer/control/StreamServerState.h"
#include "tests/support/ErrorRecorder.h"
#include "tests/support/WaitUntil.h"

// Handed to posix_spawnp so that the ffmpeg child runs with this process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Transition = std::tuple<int, int, int>;

// Guards `transitions`: the callback adds to it while a session runs, and the test thread clears
// and copies it.
std::mutex recordMutex;
std::vector<Transition> transitions;

// Stores the enums as plain integers, which lets a whole walk through the states be compared with
// a list of number triples and printed when it differs.
void RecordTransition(StreamServerStatus from, StreamServerStatus to, ErrorCode code) {
    std::lock_guard lock(recordMutex);
    transitions.emplace_back(static_cast<int>(from), static_cast<int>(to), static_cast<int>(code));
}

// The state is one object for the whole process, so what a test leaves in it would reach the next;
// SetUp and TearDown both reset it for that reason.
StreamServerState* State() { return StreamServerState::GetInstance(); }

// A real SPS/PPS pair from libx264 (Baseline, 320x240).
const uint8_t kSps[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x0D, 0xD9, 0x01, 0x41, 0xFB, 0x01, 0x10,
                        0x00, 0x00, 0x03, 0x00, 0x10, 0x00, 0x00, 0x03, 0x03, 0xC0, 0xF1, 0x42, 0xA4, 0x80};
// Both arrays keep their four-byte start code, and it is part of what DESCRIBE encodes: each set
// in sprop-parameter-sets begins with AAAAAW.
const uint8_t kPps[] = {0x00, 0x00, 0x00, 0x01, 0x68, 0xCB, 0x83, 0xCB, 0x20};

// One blocking RTSP connection whose steps the test writes out. Read cuts the byte stream into
// answers and keeps the surplus in `pending`, so pipelined answers come out one per call. The
// object can connect again after a close, because Connect puts a new socket in place of the old
// one.
class ScriptedClient {
public:
    // To the server's port on the loopback address of a family, from `source`
    // when it is set (IPv4: any of 127/8 is this host's).
    const char* source = nullptr;
    bool Connect(int family = AF_INET) {
        const SocketAddress server =
            *SocketAddress::Parse(family == AF_INET6 ? "::1" : "127.0.0.1", RtspServerRunner::kRtspPort);
        socket = Socket::Create(family, SOCK_STREAM, 0);
        if (source != nullptr) {
            // Port 0 leaves the choice of local port to the kernel; just the address matters to
            // the server's count per client.
            const SocketAddress local = *SocketAddress::Parse(source, 0);
            if (::bind(socket.Get(), local.Get(), local.Length()) != 0) return false;
        }
        // A server that does not answer makes Read return after 10 s with what it has, so the test
        // fails instead of hanging.
        timeval timeout{10, 0};
        setsockopt(socket.Get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return ::connect(socket.Get(), server.Get(), server.Length()) == 0;
    }

    // Sends one request and returns the answer: headers and as much body as
    // Content-Length names (empty on time-out or close).
    std::string Ask(const std::string& request) { return SendRaw(request) ? Read() : ""; }
    // The next answer; answers that came in one receive are kept for the next Read.
    std::string Read() {
        char buffer[4096];
        // One receive may hold half an answer or several, so the loop looks at the collected text
        // and not at the size of a receive.
        while (!Complete(pending)) {
            const ssize_t n = ::recv(socket.Get(), buffer, sizeof buffer, 0);
            // On close, error or time-out the fragment is handed out and `pending` is left empty,
            // so a failed comparison shows what did arrive and the next Read starts afresh.
            if (n <= 0) return std::exchange(pending, "");
            pending.append(buffer, static_cast<size_t>(n));
        }
        const size_t end = AnswerSize(pending);
        std::string answer = pending.substr(0, end);
        pending.erase(0, end);
        return answer;
    }
    // True when nothing arrives within milliseconds.
    bool Quiet(int milliseconds) {
        pollfd waitFor{socket.Get(), POLLIN, 0};
        // An answer already taken off the socket is invisible to poll, so `pending` is checked
        // first. A close by the server makes the socket readable and therefore counts as not
        // quiet.
        return pending.empty() && ::poll(&waitFor, 1, milliseconds) == 0;
    }

    void Reset() {
        // Lingering for zero seconds makes the close send a reset in place of the orderly end,
        // which the server sees as a receive error.
        linger hard{1, 0};
        setsockopt(socket.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket.Close();
    }
    void Close() { socket.Close(); }
    // True when the server closes the connection within timeoutMs (bytes
    // that arrive first are read and dropped).
    bool WaitForClose(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            // Short waits of 20 ms let the loop look at its deadline often. An orderly end and a
            // reset both make recv return 0 or less, and both count as closed.
            pollfd ready{socket.Get(), POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            char buffer[4096];
            if (::recv(socket.Get(), buffer, sizeof buffer, 0) <= 0) return true;
        }
        return false;
    }
    bool SendRaw(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the whole test program.
        return ::send(socket.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    uint16_t LocalPort() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&local), &length);
        return ntohs(local.sin_port);
    }

private:
    // The size of the first answer in text, 0 while its head is incomplete.
    static size_t AnswerSize(const std::string& text) {
        // The size is the head up to the empty line, the 4 bytes of that line, and the body. For
        // example, a head ending at offset 60 with Content-Length 10 gives 60 + 4 + 10 = 74.
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) return 0;
        size_t bodyLength = 0;
        // The server's answers use both spellings: TEARDOWN has "Content-length", SETUP has
        // "Content-Length".
        for (const char* name : {"Content-Length: ", "Content-length: "}) {
            const size_t at = text.find(name);
            // A match beyond the end of the head belongs to the body or to the next pipelined
            // answer and must not set this answer's length.
            if (at != std::string::npos && at < end) bodyLength = std::stoul(text.substr(at + std::strlen(name)));
        }
        return end + 4 + bodyLength;
    }
    static bool Complete(const std::string& text) {
        // Zero means that the head itself is unfinished, so it has to be ruled out before the
        // sizes are compared.
        const size_t size = AnswerSize(text);
        return size > 0 && text.size() >= size;
    }

    Socket socket;
    // Bytes received but not yet returned by Read: part of an answer, or answers that followed the
    // last one returned.
    std::string pending;
};

// `headers` is zero or more whole lines, each with its own CRLF; the CRLF added last is the empty
// line that ends the head.
std::string Request(const std::string& line, int cseq, const std::string& headers = "") {
    return line + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers + "\r\n";
}

// Track 0 is audio and track 1 is video. The RTCP port is the one after the RTP port, so
// SetupTrack(0, 3, 6000) asks for client_port=6000-6001.
std::string SetupTrack(int track, int cseq, int rtpPort, const std::string& headers = "") {
    return Request("SETUP rtsp://127.0.0.1:8086/trackID=" + std::to_string(track), cseq,
                   "Transport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(rtpPort) + "-" +
                       std::to_string(rtpPort + 1) + "\r\n" + headers);
}

// The Session header line an answer gave, to name the session in requests.
std::string SessionHeaderOf(const std::string& answer) {
    const size_t at = answer.find("\r\nSession: ");
    if (at == std::string::npos) return "";
    // The line starts 2 past `at`, behind the CRLF that precedes it. Taking the length from `at`
    // itself adds those 2 back, so the result includes its own closing CRLF and can be passed to
    // Request as it is.
    return answer.substr(at + 2, answer.find("\r\n", at + 2) - at);
}

std::string Hex8(uint32_t value) {
    // Eight digits and the terminating zero.
    char text[9] = {};
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Holds a runner that is set up but not started, together with one client. Tests call
// StartAndConnect, then often SetUpBothTracks, and drive the rest by requests. The runner works on
// a thread of its own, so a state it changes after answering is waited for with WaitUntil and not
// read at once.
class RtspServerRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order decides what is recorded: this reset happens before the callback is
        // registered, and GoToOpening after it. The first transition a test sees is therefore the
        // step into Opening.
        State()->ResetForTesting();
        {
            std::lock_guard lock(recordMutex);
            transitions.clear();
        }
        State()->SetStateChangedCallback(RecordTransition);
        State()->GoToOpening(Success);
        runner.SetErrorCallback(reported.Callback());
        // The SSRC 0x11223344 reappears in decimal in the audio SETUP answer of the default
        // profile, and must not appear in the Standard one.
        AudioStreamInfo audio{0x11223344, 48000, 0x1190};
        VideoStreamInfo video{};
        video.ssrc = 0x55667788;
        std::memcpy(video.sps, kSps, sizeof kSps);
        std::memcpy(video.pps, kPps, sizeof kPps);
        video.spsLength = sizeof kSps;
        video.ppsLength = sizeof kPps;
        ASSERT_EQ(runner.Setup(audio, video, Settings()), Success);
    }

    // Called from SetUp and not from a constructor, so an override in a derived fixture takes
    // effect.
    virtual ServerSettings Settings() const { return {}; }

    void TearDown() override {
        // The session must be over before the callback is removed and the shared state reset; a
        // runner still at work could change the state after the reset and so disturb the next
        // test.
        runner.Stop();
        EXPECT_TRUE(runner.WaitForEnd(10000));
        State()->SetStateChangedCallback(nullptr);
        State()->ResetForTesting();
    }

    // Starts a session and connects once the server listens.
    void StartAndConnect(int family = AF_INET) {
        ASSERT_NE(runner.Start(), nullptr);
        ASSERT_TRUE(WaitUntil([] { return State()->IsListening(); }));
        // Retried, because each attempt makes a new socket and a failed one costs nothing.
        ASSERT_TRUE(WaitUntil([this, family] { return client.Connect(family); }));
    }

    // One session of a client of the family: its tracks' RTP and RTCP go to
    // its address in its family, from IPv6 sockets that serve both, and the
    // answers name it.
    void ExpectSessionInFamily(int family) {
        StartAndConnect(family);
        const std::string ip = family == AF_INET6 ? "::1" : "127.0.0.1";
        const std::string setup = client.Ask(SetupTrack(0, 2, 6000));
        EXPECT_NE(setup.find("destination=" + ip + ";"), std::string::npos) << setup;
        // Cut from "Session: " up to the line break before the Cache header, without that break,
        // so the requests below add "\r\n" themselves.
        const std::string session =
            setup.substr(setup.find("Session: "), setup.find("\r\nCache") - setup.find("Session: "));
        client.Ask(SetupTrack(1, 3, 7000, session + "\r\n"));
        const std::string play =
            client.Ask(Request("PLAY rtsp://" + SocketAddress::UrlHostOf(ip) + ":8086/", 4, session + "\r\n"));
        EXPECT_NE(play.find("url=rtsp://" + SocketAddress::UrlHostOf(ip) + ":8086/trackID=1"), std::string::npos)
            << play;
        // The play event comes first; the targets are read once the runner has acted on PLAY.
        ASSERT_TRUE(runner.WaitForPlayEvent(10000));
        for (const RtpTrackTarget& target : {runner.GetVideoTarget(), runner.GetAudioTarget()}) {
            EXPECT_EQ(target.rtpAddress.Family(), family);
            EXPECT_EQ(target.rtpAddress.IpText(), ip);
            EXPECT_EQ(target.rtcpAddress.Family(), family);
            for (const SOCKET socket : {target.rtpSocket, target.rtcpSocket}) {
                int domain = 0;
                socklen_t length = sizeof domain;
                ASSERT_EQ(::getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &length), 0);
                // The socket is IPv6 even for an IPv4 client, and with IPV6_V6ONLY off it can
                // reach both. `domain` starts at 0 and `v6Only` at 1, so values the calls did not
                // write would fail the checks.
                EXPECT_EQ(domain, AF_INET6);
                int v6Only = 1;
                length = sizeof v6Only;
                ASSERT_EQ(::getsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, &length), 0);
                EXPECT_EQ(v6Only, 0);
            }
        }
        client.Ask(Request("TEARDOWN rtsp://h/", 5, session + "\r\n"));
        // The client is still connected here, so it is the TEARDOWN that ends the session and not
        // a lost connection.
        ASSERT_TRUE(runner.WaitForEnd(10000));
        client.Close();
    }

    void SetUpBothTracks() {
        ASSERT_NE(client.Ask(SetupTrack(0, 3, 6000)).find("RTSP/1.0 200 OK"), std::string::npos);
        ASSERT_NE(client.Ask(SetupTrack(1, 4, 7000)).find("RTSP/1.0 200 OK"), std::string::npos);
        // The SETUP answer can arrive before the runner has moved the status, hence the wait.
        ASSERT_TRUE(WaitUntil([] { return State()->IsConnected(); }));
    }

    std::vector<ErrorCode> Errors() { return reported.All(); }
    std::vector<Transition> Transitions() {
        std::lock_guard lock(recordMutex);
        return transitions;
    }

    // Declared before the runner and so destroyed after it, because the runner holds a callback
    // into this recorder.
    ErrorRecorder reported;
    RtspServerRunner runner{*StreamServerState::GetInstance()};
    ScriptedClient client;
};

// The reference walk through one client's session: both SETUPs, PLAY, PAUSE, PLAY again and
// TEARDOWN. After each step it checks what the controller side can see, and at the end the full
// list of status changes.
TEST_F(RtspServerRunnerTest, WalksThroughAWholeSession) {
    StartAndConnect();
    EXPECT_TRUE(runner.IsRunning());
    EXPECT_EQ(runner.GetRtpAudioPort(), runner.GetRtpVideoPort() + 1);
    // 117 bytes is the whole OPTIONS answer, and the other tests use the size as a short proof
    // that the server replied in full. The echoed CSeq is part of it, so those requests keep to
    // one-digit numbers.
    EXPECT_EQ(client.Ask(Request("OPTIONS rtsp://127.0.0.1:8086/", 2)).size(), 117u);
    const std::string describe = client.Ask(Request("DESCRIBE rtsp://127.0.0.1:8086/", 3));
    EXPECT_NE(describe.find("Content-Base: 127.0.0.1:8086/\r\n"), std::string::npos);
    EXPECT_NE(describe.find("c=IN IP4 127.0.0.1\r\n"), std::string::npos);
    EXPECT_NE(describe.find("sprop-parameter-sets=AAAAAWdCwA3ZAUH7ARAAAAMAEAAAAwPA8UKkgA==,AAAAAWjLg8sg;"),
              std::string::npos);

    const std::string setupAudio = client.Ask(SetupTrack(0, 4, 6000));
    EXPECT_NE(setupAudio.find(";server_port=" + std::to_string(runner.GetRtpAudioPort()) + "-"), std::string::npos);
    // 287454020 is 0x11223344 from SetUp, written in decimal.
    EXPECT_NE(setupAudio.find(";ssrc=287454020;"), std::string::npos);
    // One track is not enough to leave Listening; the status becomes Connected after the second
    // SETUP.
    EXPECT_TRUE(State()->IsListening());
    client.Ask(SetupTrack(1, 5, 7000));
    ASSERT_TRUE(WaitUntil([] { return State()->IsConnected(); }));
    EXPECT_EQ(State()->GetConnectedDeviceIp(), "127.0.0.1");
    // A wait of 0 ms just looks at the event, which must still be unset before PLAY.
    EXPECT_FALSE(runner.WaitForPlayEvent(0));

    EXPECT_NE(client.Ask(Request("PLAY rtsp://127.0.0.1:8086/", 6)).find("RTP-Info: "), std::string::npos);
    ASSERT_TRUE(runner.WaitForPlayEvent(10000));
    // Taking the request consumes it: the first success clears it, and the call after that must
    // return false. The play event, in contrast, stays set.
    ASSERT_TRUE(WaitUntil([this] { return runner.TakePlayRequest(); }));
    EXPECT_FALSE(runner.TakePlayRequest());
    EXPECT_TRUE(State()->IsStreaming());
    const SocketAddress video = runner.GetVideoClientAddress();
    EXPECT_EQ(video.Port(), 7000);
    EXPECT_EQ(video.IpText(), "127.0.0.1");
    EXPECT_EQ(runner.GetAudioClientAddress().Port(), 6000);
    EXPECT_NE(runner.GetRtpVideoSocket(), INVALID_SOCKET);
    EXPECT_NE(runner.GetRtpAudioSocket(), INVALID_SOCKET);

    client.Ask(Request("PAUSE rtsp://127.0.0.1:8086/", 7));
    ASSERT_TRUE(WaitUntil([this] { return runner.TakePauseRequest(); }));
    EXPECT_TRUE(State()->IsPaused());
    EXPECT_FALSE(runner.TakePlayRequest());
    EXPECT_TRUE(runner.WaitForPlayEvent(0)) << "PAUSE keeps the play event";

    client.Ask(Request("PLAY rtsp://127.0.0.1:8086/", 8));
    ASSERT_TRUE(WaitUntil([this] { return runner.TakePlayRequest(); }));
    EXPECT_TRUE(State()->IsStreaming());

    EXPECT_EQ(client.Ask(Request("TEARDOWN rtsp://127.0.0.1:8086/", 9)),
              "RTSP/1.0 200 OK\r\nServer: NUV RTSP SERVER\r\nCSeq: 9\r\nContent-length: 0\r\n\r\n");
    ASSERT_TRUE(runner.WaitForEnd(10000));
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_TRUE(State()->IsListening());
    // The end of the session clears what belonged to its client: the play event is unset and the
    // client's address is back to port 0.
    EXPECT_FALSE(runner.WaitForPlayEvent(0));
    EXPECT_EQ(runner.GetVideoClientAddress().Port(), 0);
    EXPECT_NE(runner.GetRtpVideoSocket(), INVALID_SOCKET) << "RTP sockets outlive the session";
    EXPECT_TRUE(Errors().empty());
    // The walk in enum values: the step into Opening (5 to 0), Listening 1, Connected 2, Streaming
    // 3, Paused 4, Streaming again, and back to Listening on TEARDOWN.
    const std::vector<Transition> expected = {{5, 0, 100000}, {0, 1, 100000}, {1, 2, 100000}, {2, 3, 100000},
                                              {3, 4, 100000}, {4, 3, 100000}, {3, 1, 100000}};
    EXPECT_EQ(Transitions(), expected);
}

// A second Start on the same runner must be able to listen on the port again, although the
// connection of the first session was closed just before.
TEST_F(RtspServerRunnerTest, NextSessionBindsAgainWithFreshSockets) {
    StartAndConnect();
    SetUpBothTracks();
    client.Ask(Request("TEARDOWN rtsp://127.0.0.1:8086/", 2));
    ASSERT_TRUE(runner.WaitForEnd(10000));
    client.Close();

    StartAndConnect();
    EXPECT_EQ(client.Ask(Request("OPTIONS rtsp://127.0.0.1:8086/", 2)).size(), 117u);
    EXPECT_TRUE(Errors().empty());
}

struct DisconnectCase {
    const char* name;
    // True drops the connection with a reset, false closes it in the orderly way.
    bool reset;
};

class RtspServerRunnerDisconnectTest : public RtspServerRunnerTest,
                                       public ::testing::WithParamInterface<DisconnectCase> {};

// A client that leaves is a normal end: the session finishes and the error callback stays silent.
// Unlike after TEARDOWN, the status is left at Connected.
TEST_P(RtspServerRunnerDisconnectTest, ClientGoneEndsSessionWithoutReport) {
    StartAndConnect();
    SetUpBothTracks();
    if (GetParam().reset)
        client.Reset();
    else
        client.Close();
    ASSERT_TRUE(runner.WaitForEnd(10000));
    EXPECT_TRUE(Errors().empty());
    EXPECT_TRUE(State()->IsConnected()) << "the status waits for the next session";
}

INSTANTIATE_TEST_SUITE_P(Ways, RtspServerRunnerDisconnectTest,
                         ::testing::Values(DisconnectCase{"OrderlyClose", false}, DisconnectCase{"Reset", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first request has no CSeq, so its 400 carries none. The second is sound except for its
// Transport, so its CSeq 3 is echoed. OPTIONS then shows that neither closed the connection.
TEST_F(RtspServerRunnerTest, MalformedRequestIsAnsweredAndSessionGoesOn) {
    StartAndConnect();
    EXPECT_EQ(client.Ask("PLAY rtsp://127.0.0.1:8086/ RTSP/1.0\r\n\r\n"),
              "RTSP/1.0 400 Bad Request\r\nServer: NUV RTSP SERVER\r\n\r\n");
    EXPECT_EQ(client.Ask(Request("SETUP rtsp://127.0.0.1:8086/trackID=1", 3, "Transport: RTP/AVP;client_port=x\r\n")),
              "RTSP/1.0 400 Bad Request\r\nServer: NUV RTSP SERVER\r\nCSeq: 3\r\n\r\n");
    EXPECT_EQ(client.Ask(Request("OPTIONS rtsp://127.0.0.1:8086/", 4)).size(), 117u);
    EXPECT_FALSE(runner.WaitForPlayEvent(0));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(RtspServerRunnerTest, PlayBeforeSetupDoesNotReleaseTheController) {
    StartAndConnect();
    EXPECT_EQ(client.Ask(Request("PLAY rtsp://127.0.0.1:8086/", 2)),
              "RTSP/1.0 455 Method Not Valid in This State\r\nServer: NUV RTSP SERVER\r\nCSeq: 2\r\n\r\n");
    // The answer goes out before the runner acts; OPTIONS after it is served after the PLAY was handled.
    EXPECT_EQ(client.Ask(Request("OPTIONS rtsp://127.0.0.1:8086/", 3)).size(), 117u);
    EXPECT_FALSE(runner.WaitForPlayEvent(0));
    EXPECT_FALSE(runner.TakePlayRequest());
    EXPECT_TRUE(State()->IsListening());
}

TEST_F(RtspServerRunnerTest, TakenPortIsReportedAsNetworkError) {
    Socket blocker = Socket::Create(SOCK_STREAM, 0);
    // Reuse only past earlier tests' closed connections: an active listener still blocks the port.
    int reuse = 1;
    setsockopt(blocker.Get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(RtspServerRunner::kRtspPort);
    // The address is left at zero, so the blocker holds the port on every IPv4 address of the
    // host, and it has to be in place before the runner starts.
    ASSERT_EQ(::bind(blocker.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker.Get(), 1), 0);

    // Start itself still succeeds; the port is found taken afterwards, and that shows in the error
    // callback and in the session's end.
    ASSERT_NE(runner.Start(), nullptr);
    ASSERT_TRUE(runner.WaitForEnd(10000));
    EXPECT_EQ(Errors(), std::vector<ErrorCode>{NetworkError});
    EXPECT_TRUE(State()->IsOpening()) << "no session was started";
}

// The two places where a stop can find the runner waiting: for a client to come, or for the next
// request of one it serves.
struct StopCase {
    const char* name;
    bool withClient;
    uint32_t limitMs;  // the accept wait must end within 1.5 s; a receive within its 1 s time-out and more
};

class RtspServerRunnerStopTest : public RtspServerRunnerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RtspServerRunnerStopTest, StopEndsTheSessionPromptly) {
    StartAndConnect();
    if (!GetParam().withClient) client.Close();
    // Let the runner get back to waiting (accept or receive) before the stop.
    std::this_thread::sleep_for(50ms);
    if (GetParam().withClient) {
        SetUpBothTracks();
        // An answer after the second SETUP shows that the runner is serving this client and has
        // gone back to receiving.
        ASSERT_EQ(client.Ask(Request("OPTIONS *", 2)).size(), 117u);
    }
    runner.Stop();
    EXPECT_TRUE(runner.WaitForEnd(GetParam().limitMs));
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Waits, RtspServerRunnerStopTest,
                         ::testing::Values(StopCase{"WaitingForClient", false, 1500},
                                           StopCase{"ServingClient", true, 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second call reports Success but changes nothing: DESCRIBE still names 48000 Hz from SetUp
// and not the 8000 Hz given here.
TEST_F(RtspServerRunnerTest, SecondSetupKeepsTheFirst) {
    AudioStreamInfo other{1, 8000, 0x1588};
    EXPECT_EQ(runner.Setup(other, VideoStreamInfo{}), Success);
    StartAndConnect();
    EXPECT_NE(client.Ask(Request("DESCRIBE rtsp://127.0.0.1:8086/", 2)).find("mpeg4-generic/48000\r\n"),
              std::string::npos);
}

// ffmpeg's RTSP client completes its handshake; the status reaches Streaming.
TEST_F(RtspServerRunnerTest, FfmpegClientReachesStreaming) {
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg not installed";
    ASSERT_NE(runner.Start(), nullptr);
    ASSERT_TRUE(WaitUntil([] { return State()->IsListening(); }));

    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-hide_banner",           "-loglevel", "quiet", "-rtsp_transport",
        "udp",    "-i",       "rtsp://127.0.0.1:8086/", "-f",        "null",  "-"};
    // The pointers lead into the strings of `args`, which must stay alive and unchanged until the
    // spawn. The list has to end in a null pointer.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t ffmpeg = 0;
    ASSERT_EQ(posix_spawnp(&ffmpeg, "ffmpeg", nullptr, nullptr, argv.data(), environ), 0);

    // The result is kept and checked later: an assertion that returned here would leave the ffmpeg
    // process running.
    const bool streaming = WaitUntil([] { return State()->IsStreaming(); }, 30s);
    // ffmpeg now waits for RTP; what the controller would read is in place.
    const bool played = runner.WaitForPlayEvent(0);
    // Read before the kill, because the end of the session sets both addresses back to port 0.
    const SocketAddress video = runner.GetVideoClientAddress();
    const SocketAddress audio = runner.GetAudioClientAddress();
    ::kill(ffmpeg, SIGKILL);
    int status = 0;
    ::waitpid(ffmpeg, &status, 0);
    // The child has been killed and waited for by now, so returning early leaves nothing behind.
    ASSERT_TRUE(streaming);
    EXPECT_TRUE(played);
    EXPECT_TRUE(runner.TakePlayRequest());
    EXPECT_NE(video.Port(), 0);
    EXPECT_NE(audio.Port(), 0);
    EXPECT_NE(video.Port(), audio.Port());
    ASSERT_TRUE(runner.WaitForEnd(10000)) << "the killed client's connection ends the session";
    EXPECT_TRUE(Errors().empty());
}

// While a client is connected, a further connection is answered 503 with its
// CSeq and closed; the connected client goes on undisturbed.
TEST_F(RtspServerRunnerTest, AFurtherClientIsToldTheServerIsBusy) {
    StartAndConnect();
    SetUpBothTracks();
    ScriptedClient newcomer;
    ASSERT_TRUE(newcomer.Connect());
    const auto asked = std::chrono::steady_clock::now();
    // The connection is accepted and its request read before it is refused, which is how the 503
    // can carry the newcomer's CSeq 7.
    EXPECT_EQ(newcomer.Ask(Request("OPTIONS rtsp://127.0.0.1:8086/", 7)),
              "RTSP/1.0 503 Service Unavailable\r\nServer: NUV RTSP SERVER\r\nCSeq: 7\r\n\r\n");
    EXPECT_TRUE(newcomer.WaitForClose(1000));
    // Within 100 ms as a rule; the bound is loose for loaded machines.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1000ms);
    // A newcomer that says nothing is closed too, after its wait.
    ScriptedClient silent;
    ASSERT_TRUE(silent.Connect());
    // The refuser gives a silent connection kRequestWaitMs to ask something; the 3000 ms on top
    // are slack for a busy machine.
    EXPECT_TRUE(silent.WaitForClose(RtspBusyRefuser::kRequestWaitMs + 3000));
    EXPECT_EQ(client.Ask(Request("OPTIONS rtsp://127.0.0.1:8086/", 5)).size(), 117u);
    EXPECT_TRUE(State()->IsConnected());
    EXPECT_TRUE(runner.IsRunning());
}

struct ReconnectCase {
    const char* name;
    bool teardown;  // otherwise the connection is dropped with a reset
};

class RtspServerRunnerReconnectTest : public RtspServerRunnerTest,
                                      public ::testing::WithParamInterface<ReconnectCase> {};

// A viewer that connects the moment a session ends, before the next session
// starts, waits on the one listening socket and is served by that session:
// its connection is neither refused nor reset, nor told the server is busy.
TEST_P(RtspServerRunnerReconnectTest, AViewerConnectingAsASessionEndsIsServedByTheNext) {
    StartAndConnect();
    // Whether the new connection arrives before or after the runner notices the end is a matter of
    // timing, so the change-over is repeated to meet both orders.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        SetUpBothTracks();
        ScriptedClient next;
        if (GetParam().teardown) {
            client.Ask(Request("TEARDOWN rtsp://127.0.0.1:8086/", 2));
            ASSERT_TRUE(next.Connect());
        } else {
            // The close and the new connection are pending together: the close first.
            client.Reset();
            ASSERT_TRUE(next.Connect());
        }
        ASSERT_TRUE(runner.WaitForEnd(10000));
        // Start is called on its own here, since `next` is already connected and waiting;
        // StartAndConnect would open another connection.
        ASSERT_NE(runner.Start(), nullptr);
        EXPECT_EQ(next.Ask(Request("OPTIONS rtsp://127.0.0.1:8086/", 3)).size(), 117u);
        // The viewer just served becomes the client whose session ends in the next round.
        client = std::move(next);
    }
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, RtspServerRunnerReconnectTest,
                         ::testing::Values(ReconnectCase{"Teardown", true}, ReconnectCase{"Drop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// `played` decides whether PLAY is sent before the silence, and `trickle` whether single bytes
// keep arriving during it.
struct IdleCase {
    const char* name;
    bool played;
    bool trickle;  // one byte at a time, never a whole request
};

class RtspServerRunnerIdleTest : public RtspServerRunnerTest, public ::testing::WithParamInterface<IdleCase> {
protected:
    static constexpr int kShortDeadlineMs = 300;
};

TEST_P(RtspServerRunnerIdleTest, OnlyAClientIdleBeforePlayIsClosed) {
    // Set before the session starts, so that the whole of it runs under the short deadline.
    runner.SetIdleDeadlineForTesting(kShortDeadlineMs);
    StartAndConnect();
    SetUpBothTracks();
    if (GetParam().played) {
        ASSERT_NE(client.Ask(Request("PLAY rtsp://127.0.0.1:8086/", 5)).find("200 OK"), std::string::npos);
    }
    const auto idleFrom = std::chrono::steady_clock::now();
    bool closed = false;
    // Watches for up to 4 * 300 = 1200 ms in steps of 100 ms. A trickling client thus sends about
    // three bytes within one deadline, and must still be closed because no request is completed.
    while (!closed && std::chrono::steady_clock::now() - idleFrom < 4 * std::chrono::milliseconds(kShortDeadlineMs)) {
        if (GetParam().trickle) client.SendRaw("O");
        closed = client.WaitForClose(kShortDeadlineMs / 3);
    }
    // Once PLAY has been sent, silence is normal for a viewer: after four deadlines the connection
    // must still be open and streaming.
    if (GetParam().played) {
        EXPECT_FALSE(closed);
        EXPECT_TRUE(runner.IsRunning());
        EXPECT_TRUE(State()->IsStreaming());
    } else {
        EXPECT_TRUE(closed);
        // The session ends as for a client close; the next session serves the next client.
        ASSERT_TRUE(runner.WaitForEnd(10000));
        StartAndConnect();
        EXPECT_TRUE(State()->IsListening());
        EXPECT_EQ(client.Ask(Request("OPTIONS rtsp://127.0.0.1:8086/", 2)).size(), 117u);
    }
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Clients, RtspServerRunnerIdleTest,
                         ::testing::Values(IdleCase{"SilentBeforePlay", false, false},
                                           IdleCase{"TricklingBeforePlay", false, true},
                                           IdleCase{"SilentAfterPlay", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspServerRunnerTest, RequestSplitAcrossWritesWaitsForItsRest) {
    StartAndConnect();
    const std::string options = Request("OPTIONS rtsp://127.0.0.1:8086/", 2);
    ASSERT_TRUE(client.SendRaw(options.substr(0, 20)));
    EXPECT_TRUE(client.Quiet(300)) << "half a request gets no answer";
    ASSERT_TRUE(client.SendRaw(options.substr(20)));
    EXPECT_EQ(client.Read().size(), 117u);
    EXPECT_TRUE(client.Quiet(100)) << "and the whole one exactly one";
}

TEST_F(RtspServerRunnerTest, PipelinedRequestsAreAnsweredOneByOneInOrder) {
    StartAndConnect();
    // The three requests leave in one send. Their answers may also arrive together, and Read then
    // hands them out one at a time.
    ASSERT_TRUE(client.SendRaw(Request("OPTIONS rtsp://127.0.0.1:8086/", 2) +
                               Request("DESCRIBE rtsp://127.0.0.1:8086/", 3) + SetupTrack(0, 4, 6000)));
    EXPECT_NE(client.Read().find("\r\nCSeq: 2\r\n"), std::string::npos);
    // The DESCRIBE answer writes "Cseq" where the others write "CSeq", and the search is
    // case-sensitive.
    EXPECT_NE(client.Read().find("\r\nCseq: 3\r\n"), std::string::npos);
    EXPECT_NE(client.Read().find("\r\nCSeq: 4\r\nContent-Length: 0\r\nTransport: "), std::string::npos);
    EXPECT_TRUE(client.Quiet(100));
}

TEST_F(RtspServerRunnerTest, OversizedHeadIsAnswered413AndTheConnectionClosed) {
    StartAndConnect();
    // The User-Agent line alone takes more than 9000 bytes. The CSeq stands before it, and the 413
    // must still echo it.
    ASSERT_TRUE(client.SendRaw("OPTIONS * RTSP/1.0\r\nCSeq: 5\r\nUser-Agent: " + std::string(9000, 'a') + "\r\n\r\n"));
    EXPECT_EQ(client.Read(), "RTSP/1.0 413 Request Entity Too Large\r\nServer: NUV RTSP SERVER\r\nCSeq: 5\r\n\r\n");
    EXPECT_TRUE(client.WaitForClose(3000));
    // It held no session: the server goes on serving the next client.
    ASSERT_TRUE(client.Connect());
    EXPECT_EQ(client.Ask(Request("OPTIONS rtsp://127.0.0.1:8086/", 2)).size(), 117u);
    EXPECT_TRUE(runner.IsRunning());
    EXPECT_TRUE(Errors().empty());
}

TEST_F(RtspServerRunnerTest, InterleavedFrameIsHandedToTheHookAndRequestsGoOn) {
    std::mutex mutex;
    std::vector<std::pair<int, std::string>> frames;
    runner.SetInterleavedHandler([&](uint8_t channel, std::string_view payload) {
        // The handler runs while the runner reads the connection, not on the test's thread. The
        // payload is a view, so it is copied before it is kept.
        std::lock_guard lock(mutex);
        frames.emplace_back(channel, std::string(payload));
    });
    StartAndConnect();
    SetUpBothTracks();
    // The frame is '$', channel 1, length 0x0003 and "abc", 7 bytes. The length is given because
    // the zero byte would end a plain literal early, and the literal is split because "\x03abc"
    // would be read as one long hex escape.
    EXPECT_EQ(client
                  .Ask(std::string("$\x01\x00\x03"
                                   "abc",
                                   7) +
                       Request("OPTIONS rtsp://127.0.0.1:8086/", 2))
                  .size(),
              117u);
    // The frame was sent ahead of the OPTIONS request, so once that is answered the handler has
    // already been called.
    std::lock_guard lock(mutex);
    EXPECT_EQ(frames, (std::vector<std::pair<int, std::string>>{{1, "abc"}}));
}

// Repeats the fixture with the Standard profile; Setup receives it through the overridden
// Settings.
class RtspServerRunnerStandardTest : public RtspServerRunnerTest {
protected:
    ServerSettings Settings() const override {
        ServerSettings settings;
        settings.rtspProfile = RtspProfile::Standard;
        return settings;
    }
};

// One listening socket serves both families; each session's RTP and RTCP go
// to its client in the client's family, in both profiles.
TEST_F(RtspServerRunnerTest, EachSessionSendsOverItsClientsFamily) {
    // The order changes family in both directions on one runner, so nothing of an IPv6 session may
    // linger in the IPv4 one that follows, nor the reverse.
    for (const int family : {AF_INET6, AF_INET, AF_INET6}) ExpectSessionInFamily(family);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(RtspServerRunnerStandardTest, EachSessionSendsOverItsClientsFamily) {
    for (const int family : {AF_INET6, AF_INET}) ExpectSessionInFamily(family);
    EXPECT_TRUE(Errors().empty());
}

bool UdpPortTaken(int port) {
    Socket probe = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Only EADDRINUSE counts as taken; a bind that fails for another reason returns false. The
    // probe gives the port up again when it goes out of scope.
    return ::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
}

TEST_F(RtspServerRunnerStandardTest, EachTrackHasItsOwnRtpAndRtcpPortPair) {
    StartAndConnect();
    const int video = runner.GetRtpVideoPort();
    const int audio = runner.GetRtpAudioPort();
    // Each track needs two neighbouring ports, so the RTP ports must lie at least 2 apart. With
    // video at 50000, audio at 50001 would fall on video's RTCP port.
    EXPECT_TRUE(audio > video + 1 || video > audio + 1) << video << " " << audio;
    for (const int port : {video, video + 1, audio, audio + 1}) EXPECT_TRUE(UdpPortTaken(port)) << port;

    const std::string setup = client.Ask(SetupTrack(0, 3, 6000));
    EXPECT_NE(setup.find(";server_port=" + std::to_string(audio) + "-" + std::to_string(audio + 1) + ";ssrc="),
              std::string::npos)
        << setup;
    client.Ask(SetupTrack(1, 4, 7000));
    // The Standard profile gives the session an identifier in the SETUP answer, and PLAY names it.
    const std::string play = client.Ask(Request("PLAY rtsp://127.0.0.1:8086/", 5, SessionHeaderOf(setup)));
    EXPECT_NE(play.find("/trackID=1;seq="), std::string::npos);
    EXPECT_NE(play.find(";rtptime="), std::string::npos);
    ASSERT_TRUE(runner.WaitForPlayEvent(10000));

    const RtpSendOptions videoOptions = runner.GetVideoSendOptions();
    const RtpSendOptions audioOptions = runner.GetAudioSendOptions();
    EXPECT_EQ(videoOptions.payloadType, 96);
    EXPECT_TRUE(videoOptions.markerAtAccessUnitEnd);
    EXPECT_TRUE(videoOptions.singleNaluUpToPacketSize);
    EXPECT_NE(videoOptions.timeline, nullptr);
    EXPECT_EQ(audioOptions.payloadType, 97);
    EXPECT_NE(audioOptions.timeline, nullptr);
    // The senders number with the SSRC the answer named.
    ASSERT_TRUE(audioOptions.ssrc);
    // This profile writes the SSRC as eight upper-case hex digits, where the default one writes it
    // in decimal.
    EXPECT_NE(setup.find(";ssrc=" + Hex8(*audioOptions.ssrc) + ";"), std::string::npos) << setup;
}

// Every session has its own identifier, SSRCs and start points, so a past
// viewer knows nothing of the next one's; a request naming another session
// gets 454 and changes nothing.
TEST_F(RtspServerRunnerStandardTest, EverySessionIsNumberedAfresh) {
    // What one session showed its client or gave its senders; two of these are compared after both
    // sessions have ended.
    struct Numbers {
        std::string session;
        uint32_t audioSsrc = 0;
        uint32_t videoSsrc = 0;
        std::string rtpInfo;
    };
    std::vector<Numbers> sessions;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        StartAndConnect();
        const std::string setup = client.Ask(SetupTrack(0, 2, 6000));
        const std::string session = SessionHeaderOf(setup);
        // The identifier is sixteen lower-case hex digits.
        EXPECT_TRUE(std::regex_search(setup, std::regex("\r\nSession: [0-9a-f]{16}\r\n"))) << setup;
        // The foreign identifier is refused, and the same track can then be set up under the right
        // one, so the refusal left the session as it was.
        EXPECT_EQ(client.Ask(SetupTrack(1, 3, 7000, "Session: deadbeefdeadbeef\r\n")),
                  "RTSP/1.0 454 Session Not Found\r\nServer: NUV RTSP SERVER\r\nCSeq: 3\r\n\r\n");
        EXPECT_NE(client.Ask(SetupTrack(1, 4, 7000, session)).find("200 OK"), std::string::npos);
        EXPECT_EQ(client.Ask(Request("PLAY rtsp://127.0.0.1:8086/", 5, "Session: deadbeefdeadbeef\r\n")),
                  "RTSP/1.0 454 Session Not Found\r\nServer: NUV RTSP SERVER\r\nCSeq: 5\r\n\r\n");
        // The refused PLAY must not have released the controller.
        EXPECT_FALSE(runner.WaitForPlayEvent(0));
        const std::string play = client.Ask(Request("PLAY rtsp://127.0.0.1:8086/", 6, session));
        ASSERT_TRUE(runner.WaitForPlayEvent(10000));
        // The SSRCs are read after the play event, when the senders' options are in place. The
        // text from RTP-Info on holds the start points of both tracks.
        sessions.push_back({session, *runner.GetAudioSendOptions().ssrc, *runner.GetVideoSendOptions().ssrc,
                            play.substr(play.find("RTP-Info: "))});
        client.Ask(Request("TEARDOWN rtsp://127.0.0.1:8086/", 7, session));
        ASSERT_TRUE(runner.WaitForEnd(10000));
        client.Close();
    }
    EXPECT_NE(sessions[0].session, sessions[1].session);
    EXPECT_NE(sessions[0].audioSsrc, sessions[1].audioSsrc);
    EXPECT_NE(sessions[0].videoSsrc, sessions[1].videoSsrc);
    EXPECT_NE(sessions[0].audioSsrc, 0x11223344u) << "not the stream's own";
    EXPECT_NE(sessions[0].rtpInfo, sessions[1].rtpInfo);
    EXPECT_TRUE(Errors().empty());
}

// One track set up (video over the connection, audio over UDP): the first
// PLAY reports the session's tracks once, then the play; the status walks
// Listening, Connected, Streaming with the connection's peer as the client.
struct OneTrackCase {
    const char* name;
    // The complete SETUP request, sent as it stands.
    std::string setup;
    bool audio;
};

class RtspServerRunnerOneTrackTest : public RtspServerRunnerStandardTest,
                                     public ::testing::WithParamInterface<OneTrackCase> {
protected:
    // Outlives the session: TearDown ends it before the fixture goes.
    SessionEventQueue events;
};

TEST_P(RtspServerRunnerOneTrackTest, FirstPlayCompletesTheSessionsTracks) {
    // The queue has to be attached before the session starts, so that its first event is not
    // missed.
    runner.SetSessionEvents(&events);
    StartAndConnect();
    ASSERT_NE(client.Ask(GetParam().setup).find("RTSP/1.0 200 OK"), std::string::npos);
    EXPECT_TRUE(client.Ask(Request("OPTIONS *", 4)).find("200 OK") != std::string::npos);
    EXPECT_TRUE(State()->IsListening()) << "another SETUP may still come";
    const std::string play = client.Ask(Request("PLAY rtsp://127.0.0.1:8086/", 5));
    // RTP-Info must name the track that was set up and leave the other out.
    const char* track = GetParam().audio ? "/trackID=0;seq=" : "/trackID=1;seq=";
    const char* other = GetParam().audio ? "/trackID=1" : "/trackID=0";
    EXPECT_NE(play.find(track), std::string::npos) << play;
    EXPECT_EQ(play.find(other), std::string::npos) << play;
    ASSERT_TRUE(runner.WaitForPlayEvent(10000));
    ASSERT_TRUE(WaitUntil([] { return State()->IsStreaming(); }));
    EXPECT_EQ(State()->GetConnectedDeviceIp(), "127.0.0.1");
    const SessionServer::Tracks tracks = runner.GetSetUpTracks();
    EXPECT_EQ(tracks.audio, GetParam().audio);
    EXPECT_EQ(tracks.video, !GetParam().audio);
    // The status moves before its event is posted, so each event is waited
    // for; the Play is taken before the PAUSE, which would replace it.
    std::vector<SessionEvent> seen;
    // Collects until `count` events are in. A time-out ends it early without a failure of its own;
    // the comparison of the whole list further down then shows what is missing.
    const auto takeUpTo = [&](size_t count) {
        while (seen.size() < count) {
            const std::optional<SessionEvent> event = events.Wait(10000);
            if (!event) return;
            seen.push_back(*event);
        }
    };
    takeUpTo(2);
    client.Ask(Request("PAUSE rtsp://127.0.0.1:8086/", 6));
    ASSERT_TRUE(WaitUntil([] { return State()->IsPaused(); }));
    takeUpTo(3);
    while (const std::optional<SessionEvent> event = events.Wait(0)) seen.push_back(*event);
    EXPECT_EQ(seen, (std::vector<SessionEvent>{SessionEvent::TracksSetUp, SessionEvent::Play, SessionEvent::Pause}));
    // With one track, Connected (2) is not reached at SETUP: PLAY takes the status from 1 to 2 and
    // on to 3.
    const std::vector<Transition> expected = {
        {5, 0, 100000}, {0, 1, 100000}, {1, 2, 100000}, {2, 3, 100000}, {3, 4, 100000}};
    EXPECT_EQ(Transitions(), expected);
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Tracks, RtspServerRunnerOneTrackTest,
                         ::testing::Values(OneTrackCase{"VideoOverTcp",
                                                        Request("SETUP rtsp://127.0.0.1:8086/trackID=1", 3,
                                                                "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"),
                                                        false},
                                           OneTrackCase{"AudioOverUdp", SetupTrack(0, 3, 6000), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default profile keeps the ports side by side, uses payload type 96 for both tracks, leaves
// the marker option off and has no timeline; the Standard tests expect a different value for each
// of these.
TEST_F(RtspServerRunnerTest, ExactProfileSendsAsSpecified) {
    StartAndConnect();
    EXPECT_EQ(runner.GetRtpAudioPort(), runner.GetRtpVideoPort() + 1);
    const RtpSendOptions video = runner.GetVideoSendOptions();
    EXPECT_EQ(video.payloadType, 96);
    EXPECT_FALSE(video.markerAtAccessUnitEnd);
    EXPECT_EQ(video.timeline, nullptr);
    EXPECT_EQ(runner.GetAudioSendOptions().payloadType, 96);
}

}  // namespace

namespace {

// Connections that ask but set up nothing do not hold the server.
class RtspServerRunnerLobbyTest : public RtspServerRunnerTest {
protected:
    // Long enough to fit a request at half time, short enough to wait out in a test.
    static constexpr int kShortPhaseMs = 600;

    static std::string Options(int cseq) { return Request("OPTIONS rtsp://127.0.0.1:8086/", cseq); }
};

// Requests do not extend the time a connection has to set up a session: one
// that asks every half of it is closed when it is up, as is a silent one.
TEST_F(RtspServerRunnerLobbyTest, TheRequestPhaseEndsAtItsDeadlineWhateverIsAsked) {
    runner.SetIdleDeadlineForTesting(kShortPhaseMs);
    StartAndConnect();
    ScriptedClient silent;
    ASSERT_TRUE(silent.Connect());
    const auto connected = std::chrono::steady_clock::now();
    bool closed = false;
    for (int cseq = 2; !closed && cseq < 20; ++cseq) {
        const std::string answer = client.Ask(Options(cseq));
        // An empty answer means that the server closed the connection while or before the request
        // was sent.
        closed = answer.empty();
        // Waits 300 ms between requests, so one falls well inside each 600 ms phase; if requests
        // restarted the time, the connection would stay open until the loop gives up.
        if (!closed) closed = client.WaitForClose(kShortPhaseMs / 2);
    }
    const auto elapsed = std::chrono::steady_clock::now() - connected;
    EXPECT_TRUE(closed);
    // The time is taken after both connections are made, so the server may have started counting
    // slightly earlier; the 50 ms allow for that. The upper bound is 4 * 600 = 2400 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(kShortPhaseMs - 50));
    EXPECT_LT(elapsed, std::chrono::milliseconds(4 * kShortPhaseMs));
    EXPECT_TRUE(silent.WaitForClose(kShortPhaseMs));
    EXPECT_TRUE(runner.IsRunning()) << "the server goes on waiting for a client that sets up";
    EXPECT_TRUE(Errors().empty());
}

// Several may ask at once; the first SETUP takes the session, and the
// others' next request is answered 503.
TEST_F(RtspServerRunnerLobbyTest, TheFirstSetupTakesTheSessionAndTheOthersAreRefused) {
    StartAndConnect();
    ScriptedClient other;
    ASSERT_TRUE(other.Connect());
    // Both clients are answered in turn before any SETUP, so neither holds the server by being
    // connected.
    EXPECT_EQ(other.Ask(Options(2)).size(), 117u);
    EXPECT_EQ(client.Ask(Options(2)).size(), 117u);
    EXPECT_NE(other.Ask(Request("DESCRIBE rtsp://127.0.0.1:8086/", 3)).find("200 OK"), std::string::npos);
    SetUpBothTracks();
    // The lobby is over once the session is taken, and a connection left from it gets its 503 at
    // its next request.
    EXPECT_EQ(other.Ask(Options(4)), "RTSP/1.0 503 Service Unavailable\r\nServer: NUV RTSP SERVER\r\nCSeq: 4\r\n\r\n");
    EXPECT_TRUE(other.WaitForClose(1000));
    EXPECT_NE(client.Ask(Request("PLAY rtsp://127.0.0.1:8086/", 5)).find("200 OK"), std::string::npos);
    ASSERT_TRUE(WaitUntil([] { return State()->IsStreaming(); }));
}

TEST_F(RtspServerRunnerLobbyTest, EightConnectionsAskAtOnceAndTheNinthIsRefused) {
    StartAndConnect();
    // The fixture's client has one place, so this fills the rest.
    std::vector<ScriptedClient> more(RtspLobby::kMaxConnections - 1);
    for (ScriptedClient& asking : more) ASSERT_TRUE(asking.Connect());
    ASSERT_TRUE(client.Ask(Options(2)).size() == 117u);  // the first is surely in
    for (ScriptedClient& asking : more) EXPECT_EQ(asking.Ask(Options(2)).size(), 117u);
    ScriptedClient ninth;
    // Connecting still succeeds; the refusal comes as an answer to the request and not at the TCP
    // level.
    ASSERT_TRUE(ninth.Connect());
    EXPECT_EQ(ninth.Ask(Options(3)), "RTSP/1.0 503 Service Unavailable\r\nServer: NUV RTSP SERVER\r\nCSeq: 3\r\n\r\n");
    // A place that frees is taken by the next.
    more.back().Close();
    // The server needs a moment to notice the closed connection, and a refused client is closed as
    // well, so each try uses a new one.
    ASSERT_TRUE(WaitUntil([] {
        ScriptedClient next;
        return next.Connect() && next.Ask(Options(4)).size() == 117u;
    }));
}

// One address that fills every place does not keep another out: the other
// takes the place of its oldest connection. It cannot do the same back.
TEST_F(RtspServerRunnerLobbyTest, OneAddressFillingThePlacesGivesWayToAnother) {
    StartAndConnect();
    std::vector<ScriptedClient> more(RtspLobby::kMaxConnections - 1);
    for (ScriptedClient& asking : more) ASSERT_TRUE(asking.Connect());
    // The answer proves that this connection was taken in first, which makes it the one that has
    // to give way later.
    ASSERT_EQ(client.Ask(Options(2)).size(), 117u);  // the oldest
    for (ScriptedClient& asking : more) ASSERT_EQ(asking.Ask(Options(2)).size(), 117u);
    ScriptedClient other;
    // Another loopback address makes this connection count as a different client.
    other.source = "127.0.0.2";
    ASSERT_TRUE(other.Connect());
    EXPECT_EQ(other.Ask(Options(3)).size(), 117u);
    EXPECT_TRUE(client.WaitForClose(1000)) << "the first address's oldest connection made room";
    // From the first address again, which still holds all the places but one, so it gets no place
    // at the other's expense.
    ScriptedClient again;
    ASSERT_TRUE(again.Connect());
    EXPECT_EQ(again.Ask(Options(4)), "RTSP/1.0 503 Service Unavailable\r\nServer: NUV RTSP SERVER\r\nCSeq: 4\r\n\r\n");
    EXPECT_EQ(other.Ask(Options(5)).size(), 117u) << "the other address keeps its place";
}

// While a session is served, at most kMaxPending newcomers wait for their
// 503; the oldest is let go for each one more.
TEST_F(RtspServerRunnerLobbyTest, WaitingNewcomersStayBounded) {
    StartAndConnect();
    SetUpBothTracks();
    constexpr size_t kExtra = 2;
    // Two more than may wait, so the first two to connect have to be let go.
    std::vector<ScriptedClient> newcomers(RtspBusyRefuser::kMaxPending + kExtra);
    for (ScriptedClient& newcomer : newcomers) {
        ASSERT_TRUE(newcomer.Connect());
        std::this_thread::sleep_for(20ms);  // in this order
    }
    // Well before the refuser's own wait is up.
    for (size_t i = 0; i < kExtra; ++i)
        EXPECT_TRUE(newcomers[i].WaitForClose(RtspBusyRefuser::kRequestWaitMs / 2)) << i;
    // The third is now the oldest still waiting: it has neither been closed nor answered.
    EXPECT_TRUE(newcomers[kExtra].Quiet(100));
    EXPECT_EQ(newcomers.back().Ask(Options(3)),
              "RTSP/1.0 503 Service Unavailable\r\nServer: NUV RTSP SERVER\r\nCSeq: 3\r\n\r\n");
    // The served client is not disturbed by the crowd.
    EXPECT_EQ(client.Ask(Options(6)).size(), 117u);
}

}  // namespace
