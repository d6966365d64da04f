// Whole sessions against the server of libnuvstream.so on the test devices:
// PLAY/PAUSE sequences end with RTP flowing exactly when the status says
// Streaming; viewers that connect as a session ends are served; a second
// viewer is told the server is busy without disturbing the first.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/E2eTest.h"
#include "tests/support/RtspTestClient.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A descriptor closed with its owner (the test links only the library's C interface).
class Fd {
public:
    Fd() = default;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        // A default-constructed Fd holds -1 and has nothing to close.
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    // Swaps rather than closes: the descriptor held before goes to the temporary, whose destructor
    // closes it. In RtpWatcher the slot still holds -1, so the temporary closes nothing.
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd, other.fd);
        return *this;
    }
    int Get() const { return fd; }

private:
    int fd = -1;
};

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// Receives on an audio and a video RTP port and notes when each packet came.
class RtpWatcher {
public:
    RtpWatcher() {
        for (Fd& socket : sockets) {
            socket = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
            // The port stays zero, so bind picks a free one and Port() reads it back. Parallel
            // test runs therefore don't collide on a fixed port.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        }
        // Started once both sockets are bound, since Receive polls them from its first round.
        thread = std::thread([this] { Receive(); });
    }
    ~RtpWatcher() {
        // Receive sees the flag after at most one 20 ms poll timeout. The join must come before
        // the members go, because the thread uses the sockets, the mutex and the list.
        running = false;
        thread.join();
    }
    uint16_t Port(int track) const {
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(sockets[track].Get(), reinterpret_cast<sockaddr*>(&bound), &length);
        return ntohs(bound.sin_port);
    }
    int CountBetween(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex);
        // Half-open range, with the packets of both tracks counted together.
        return static_cast<int>(
            std::count_if(arrivals.begin(), arrivals.end(), [&](Clock::time_point t) { return t >= from && t < to; }));
    }
    // The last arrival before `before`, or nothing.
    std::optional<Clock::time_point> LastBefore(Clock::time_point before) {
        std::lock_guard lock(mutex);
        std::optional<Clock::time_point> last;
        // One thread appends steady-clock times, so the list is in order and the last match is the
        // latest arrival.
        for (Clock::time_point t : arrivals)
            if (t < before) last = t;
        return last;
    }
    std::optional<Clock::time_point> FirstAfter(Clock::time_point after) {
        std::lock_guard lock(mutex);
        for (Clock::time_point t : arrivals)
            if (t >= after) return t;
        return std::nullopt;
    }

private:
    void Receive() {
        while (running) {
            pollfd fds[2] = {{sockets[0].Get(), POLLIN, 0}, {sockets[1].Get(), POLLIN, 0}};
            // The short timeout bounds how long the destructor waits; a timeout and an error both
            // lead back to the check of `running`.
            if (::poll(fds, 2, 20) <= 0) continue;
            // One time for both sockets, taken before reading. A round reads at most one datagram
            // per socket; if more are queued, the next poll returns at once.
            const Clock::time_point now = Clock::now();
            for (const pollfd& fd : fds) {
                if ((fd.revents & POLLIN) == 0) continue;
                char buffer[2048];
                if (::recv(fd.fd, buffer, sizeof buffer, 0) > 0) {
                    std::lock_guard lock(mutex);
                    arrivals.push_back(now);
                }
            }
        }
    }

    Fd sockets[2];
    std::atomic<bool> running{true};
    std::mutex mutex;
    // Kept for the watcher's whole life, so callers pick out a phase of the test by its times.
    std::vector<Clock::time_point> arrivals;
    std::thread thread;
};

// One connect attempt (no retry) and one OPTIONS: the status line's code, 0
// when refused, reset or unanswered.
int ConnectOnceAndAskOptions(int timeoutMs) {
    const Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(8086);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This connect blocks; timeoutMs limits just the wait for the answer below.
    if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) return 0;
    const std::string request = "OPTIONS rtsp://127.0.0.1:8086/ RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    // Without MSG_NOSIGNAL, sending to a server that has already closed the connection could raise
    // SIGPIPE and end the whole test process.
    if (::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return 0;
    pollfd ready{socket.Get(), POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return 0;
    char buffer[512] = {};
    // "RTSP/1.0 " takes 9 bytes and the code 3, so 12 bytes or fewer count as unanswered. The
    // spare zero byte ends the text for atoi.
    if (::recv(socket.Get(), buffer, sizeof buffer - 1, 0) <= 12) return 0;
    // Skips the 9 bytes of "RTSP/1.0 ": "RTSP/1.0 503 ..." gives 503.
    return std::atoi(buffer + 9);
}

class SessionRelayE2eTest : public E2eTest {
protected:
    // The newest recorded state, or -1 before any change, which equals none of the recorder's
    // states (0 to 5).
    int32_t Status() {
        const auto changes = recorder.All();
        return changes.empty() ? -1 : changes.back().newState;
    }
    void StartStreaming(RtspTestClient& client, RtpWatcher& watcher) {
        ASSERT_TRUE(client.Connect(8086, 20000));
        ASSERT_EQ(client.Describe().status, 200);
        ASSERT_EQ(client.Setup(0, watcher.Port(0)).status, 200);
        ASSERT_EQ(client.Setup(1, watcher.Port(1)).status, 200);
        // Taken before the request, so a packet that overtakes the PLAY answer counts too. A
        // packet on either track is enough.
        const Clock::time_point played = Clock::now();
        ASSERT_EQ(client.Play().status, 200);
        ASSERT_TRUE(WaitUntilTrue([&] { return watcher.FirstAfter(played).has_value(); }, 10s));
    }
    static bool WaitUntilTrue(const std::function<bool()>& condition, Clock::duration limit) {
        const Clock::time_point deadline = Clock::now() + limit;
        // The condition is tested before the deadline, so one that already holds succeeds whatever
        // the limit.
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};

struct Sequence {
    // Number of requests sent, alternating between PLAY and PAUSE.
    int length;
    bool endsInPlay;
    // Whether to wait 10 ms after each answer instead of sending the next request straight away.
    bool gaps;
};

// Every sequence from Streaming: requests alternate and the last is the wanted one.
const Sequence kSequences[] = {
    {1, true, false},  {1, false, false}, {2, true, false},   {2, false, false},  {4, true, false},
    {4, false, false}, {10, true, false}, {10, false, false}, {200, true, false}, {200, false, false},
    {1, false, true},  {2, true, true},   {4, true, true},    {4, false, true},   {10, true, true},
    {10, false, true}, {200, true, true}, {200, false, true},
};

TEST_F(SessionRelayE2eTest, MediaFlowExactlyWhenTheStatusSaysStreaming) {
    OpenAndListen(true, true);
    RtpWatcher watcher;
    RtspTestClient client;
    StartStreaming(client, watcher);
    std::vector<double> pauseDelays;
    std::vector<double> playDelays;
    for (const Sequence& sequence : kSequences) {
        SCOPED_TRACE(std::to_string(sequence.length) + (sequence.endsInPlay ? " ending in PLAY" : " ending in PAUSE") +
                     (sequence.gaps ? " with gaps" : " back to back"));
        // A sequence that ended in PAUSE leaves the session paused; this PLAY brings it back, so
        // every sequence starts from Streaming.
        if (Status() != StatusRecorder::kStreaming) {
            ASSERT_EQ(client.Play().status, 200);
        }
        ASSERT_TRUE(WaitUntilTrue([&] { return Status() == StatusRecorder::kStreaming; }, 5s));
        // With an odd length the first request equals the last, with an even one it is the
        // opposite. Length 4 ending in PLAY gives false: PAUSE, PLAY, PAUSE, PLAY.
        const bool firstIsPlay = (sequence.length % 2 == 1) == sequence.endsInPlay;
        Clock::time_point answered;
        for (int i = 0; i < sequence.length; ++i) {
            const bool play = (i % 2 == 0) == firstIsPlay;
            ASSERT_EQ((play ? client.Play() : client.Pause()).status, 200) << "request " << i;
            // Overwritten each round; the delays below are measured from the final answer.
            answered = Clock::now();
            if (sequence.gaps) std::this_thread::sleep_for(10ms);
        }
        // False just for a single PLAY, sent while already streaming: the flow doesn't change, so
        // there is no delay to measure.
        const bool lastChanged = sequence.length >= 2 || !sequence.endsInPlay;
        std::this_thread::sleep_for(400ms);
        const bool streaming = Status() == StatusRecorder::kStreaming;
        EXPECT_EQ(streaming, sequence.endsInPlay);
        // After the 400 ms sleep this window opens about 150 ms past the last answer, so packets
        // trailing a PAUSE by less than that aren't counted as flow.
        const int flowing = watcher.CountBetween(Clock::now() - 250ms, Clock::now());
        EXPECT_EQ(flowing > 0, streaming) << flowing << " packets in the last 250 ms";
        if (!lastChanged) continue;
        if (sequence.endsInPlay) {
            // If nothing arrived after the answer no delay is added; the checks above have then
            // already failed.
            if (const auto first = watcher.FirstAfter(answered)) playDelays.push_back(Ms(*first - answered));
        } else {
            const auto last = watcher.LastBefore(Clock::now());
            // A last packet 12 ms after the answer gives 12.0; one from before the answer gives
            // 0.0, as nothing trailed it.
            pauseDelays.push_back(last && *last > answered ? Ms(*last - answered) : 0.0);
            // Within one frame interval as a rule (35 ms); loose for loaded machines.
            EXPECT_LT(pauseDelays.back(), 250.0);
        }
    }
    for (const auto& [name, delays] : {std::pair{"PAUSE answer -> last RTP packet", &pauseDelays},
                                       std::pair{"PLAY answer -> first RTP packet", &playDelays}}) {
        std::sort(delays->begin(), delays->end());
        if (delays->empty()) continue;
        // The table yields up to 9 PAUSE delays, where index 4 is the middle one, and up to 8 PLAY
        // delays, where it is the upper of the two middle ones.
        std::printf("%s, ms over %zu sequences: min %.1f median %.1f max %.1f\n", name, delays->size(), delays->front(),
                    (*delays)[delays->size() / 2], delays->back());
    }
    client.Teardown();
}

struct ReconnectEnd {
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool teardown;
};

class SessionReconnectE2eTest : public SessionRelayE2eTest, public ::testing::WithParamInterface<ReconnectEnd> {};

// 50 viewers in a row at 0, 10 and 50 ms after the previous one's session
// ended: each makes a single connect and is answered.
TEST_P(SessionReconnectE2eTest, EveryViewerConnectingAfterASessionEndsIsServed) {
    OpenAndListen(true, true);
    for (const int delayMs : {0, 10, 50}) {
        int served = 0;
        for (int viewer = 0; viewer < 50; ++viewer) {
            RtspTestClient client;
            ASSERT_TRUE(client.Connect(8086, 20000));
            ASSERT_EQ(client.Options().status, 200);
            // The session is ended explicitly because `client` stays in scope until after the next
            // viewer has connected.
            if (GetParam().teardown) {
                client.Teardown();
                client.Close();
            } else {
                client.Drop();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            // Counted rather than asserted, so one unserved viewer doesn't stop the rest and the
            // total is still printed. A refusal, a timeout and a 503 all count as unserved.
            if (ConnectOnceAndAskOptions(10000) == 200) ++served;
        }
        std::printf("%s, %d ms after: %d of 50 served\n", GetParam().name, delayMs, served);
        EXPECT_EQ(served, 50) << delayMs << " ms after";
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, SessionReconnectE2eTest,
                         ::testing::Values(ReconnectEnd{"Teardown", true}, ReconnectEnd{"Drop", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionRelayE2eTest, ASecondViewerIsToldTheServerIsBusyAndTheFirstStreamsOn) {
    OpenAndListen(true, true);
    RtpWatcher watcher;
    RtspTestClient first;
    StartStreaming(first, watcher);
    // StartStreaming returns at the first packet, so a full second must pass before the window
    // below is filled with streaming.
    std::this_thread::sleep_for(1000ms);
    const int before = watcher.CountBetween(Clock::now() - 1000ms, Clock::now());
    // Taken before connecting, so the measured time covers the connect as well as the answer.
    const Clock::time_point asked = Clock::now();
    RtspTestClient second;
    ASSERT_TRUE(second.Connect(8086, 5000));
    const RtspAnswer answer = second.Options();
    const double answeredMs = Ms(Clock::now() - asked);
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.Header("CSeq"), "1");
    std::printf("503 answered %.1f ms after the second viewer connected\n", answeredMs);
    // Within 100 ms as a rule; loose for loaded machines.
    EXPECT_LT(answeredMs, 1000.0);
    // Moves the second window wholly past the 503, so it shows the flow after the busy answer.
    std::this_thread::sleep_for(1000ms);
    const int after = watcher.CountBetween(Clock::now() - 1000ms, Clock::now());
    std::printf("first viewer's packets per second: %d before, %d after\n", before, after);
    // Tolerates a loss of under a fifth: with 100 packets before, at least 81 must follow.
    EXPECT_GT(after, before * 8 / 10);
    // The first viewer's control connection must still answer too, not just its media.
    EXPECT_EQ(first.Options().status, 200);
    EXPECT_EQ(Status(), StatusRecorder::kStreaming);
    first.Teardown();
}

}  // namespace
