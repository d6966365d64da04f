/*
 * Serves one RTSP client per run of its thread: opens the media sockets, accepts a connection,
 * answers its requests and passes what they change to the server state and the event queue. Run
 * drives it all: ProcessRequirement yields the result of at most one framed message, ActOn turns
 * that result into state changes, and a false from ActOn leads to EndSession. A SETUP stores the
 * client's addresses in the track routes, from which the target getters build what a sender needs,
 * and a PLAY releases WaitForPlayEvent. Setup has to come before the thread starts, since Run
 * relies on its settings and event.
 */
#include "StreamServer/RtspServerRunner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/RtcpWallClock.h"
#include "StreamServer/StreamServerState.h"

namespace {

constexpr const char* kInitialize = "RtspServerRunner::Initialize";
constexpr const char* kWaitForConnection = "RtspServerRunner::WaitForConnection";
constexpr const char* kProcessRequirement = "RtspServerRunner::ProcessRequirement";
constexpr const char* kRun = "RtspServerRunner::Run";

// The texts are positional: create, bind, info, bound. The first three go through Fail and must
// hold exactly one %u for errno; the last takes an address string and an int port.
const RtspServerRunner::RtpSocketTexts kVideoTexts{
    "Could not create RTP video socket: %u", "Could not bind RTP video socket; error: %u",
    "Could not get bound RTP video socket info; error: %u", "RTP video socket bound; IP: %s; Port: %d"};
const RtspServerRunner::RtpSocketTexts kAudioTexts{
    "Could not create RTP audio socket: %u", "Could not bind RTP audio socket; error: %u",
    "Could not get bound RTP audio socket info; error: %u", "RTP audio socket bound; IP: %s; Port: %d"};

// Ticks per second of the video RTP timestamps: at 30 frames a second, successive frames lie 3000
// ticks apart. Audio uses its sample rate instead.
constexpr uint32_t kVideoClockRate = 90000;
constexpr int kGoodbyeFlushMs = 200;

// RFC 3550: the first sequence number and timestamp are random.
RtpStartPoint RandomStartPoint() {
    RtpStartPoint point;
    uint8_t bytes[6] = {};
    // A short or failed read leaves the point at its default values, so a session still starts,
    // only without random numbers.
    if (getrandom(bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes)) {
        point.sequenceNumber = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
        // The first byte is widened before the shift, because a byte promotes to a signed int and
        // a shift by 24 could run into its sign bit. Bytes 12 34 56 78 (hex) give 0x12345678.
        point.timestamp = static_cast<uint32_t>(bytes[2]) << 24 | bytes[3] << 16 | bytes[4] << 8 | bytes[5];
    }
    return point;
}

unsigned LastError() { return static_cast<unsigned>(errno); }

// A client whose port is closed answers with ICMP port unreachable; without
// this an unconnected socket never hears of it. A failure only loses that.
void HearPortUnreachable(SOCKET socket) {
    const int on = 1;
    ::setsockopt(socket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
}

// The wall clock reading is divided by 10000 to get milliseconds: 25,000,000 becomes 2500. All
// times handed to the RTCP session come from here, so they can be compared with each other.
int64_t NowMs() { return RtcpWallClock::CaptureNow() / 10000; }

// Reads errno while building the message, so it must be called straight after the failing call,
// before anything else can overwrite errno. The format needs exactly one %u. The result is
// NetworkError whatever the cause; the cause itself is only in the log.
ErrorCode Fail(const char* format, const char* function, int line) {
    PlogHelper::LogError(stringf(format, LastError()), function, __FILE__, line);
    return NetworkError;
}

// Takes the port in host byte order and converts it here. Port 0 makes bind pick a free port.
sockaddr_in AnyAddress(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return address;
}

bool SetIntOption(SOCKET fd, int level, int name, int value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Errors after which the listening socket is still usable: an interrupted
// call, or a client that went away before its connection was accepted.
bool IsTransientAcceptError(int error) {
    // On Linux, accept also hands over network errors already pending on the new connection, so
    // the network and host codes here concern that one client and not the listening socket. EAGAIN
    // appears because the listening socket is non-blocking and the connection may be gone by the
    // time of the accept.
    switch (error) {
        case EINTR:
        case EAGAIN:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH: return true;
        default: return false;
    }
}

}  // namespace

RtspServerRunner::~RtspServerRunner() {
    // The owner joins first; this only guards against a thread that would
    // otherwise outlive its runner.
    Stop();
    // The thread must have ended before the sockets are closed: it polls and reads these
    // descriptors, and a closed number could be reused for something unrelated.
    WaitForThread(Event::kInfinite);
    CloseSockets();
}

// Only the first call has an effect. Later calls return Success too, but their arguments are
// ignored and the first settings stay in force.
ErrorCode RtspServerRunner::Setup(const AudioStreamInfo& audio, const VideoStreamInfo& video,
                                  const ServerSettings& serverSettings) {
    if (setupDone) {
        NUV_LOG_DEBUG("Setup is already done", "RtspServerRunner::Setup");
        return Success;
    }
    audioInfo = audio;
    videoInfo = video;
    settings = serverSettings;
    // Test-only: measures what the reports change for a client's lip sync.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once while the server is set up
    if (const char* off = std::getenv("NUV_TEST_NO_RTCP"); off != nullptr && std::string_view(off) == "1") {
        settings.sendRtcp = false;
    }
    // A failed allocation leaves the pointer null and Setup still succeeds. The lack shows later:
    // ActOn ends the session on PLAY or PAUSE, and WaitForPlayEvent returns false at once.
    playEvent.reset(new (std::nothrow) Event(true, false));
    if (!playEvent) {
        NUV_LOG_ERROR("Could not create Play event.", "RtspServerRunner::Setup");
    }
    SetSetupDone();
    return Success;
}

void RtspServerRunner::CloseSockets() {
    CloseSessionSockets();
    listenSocket.Close();
}

void RtspServerRunner::CloseSessionSockets() {
    rtpVideoSocket.Close();
    rtpAudioSocket.Close();
    clientSocket.Close();
    rtcpVideoSocket.Close();
    rtcpAudioSocket.Close();
}

ErrorCode RtspServerRunner::Initialize() {
    // The previous session's sockets go; the listening socket stays from the
    // first session to the last, so a viewer that connects between two
    // sessions waits in its queue and is served by the next one.
    CloseSessionSockets();
    // The socket library needs no start-up here.
    if (settings.rtspProfile == RtspProfile::Standard) {
        // In the standard profile each track gets its own RTP port and the next port up for RTCP.
        ErrorCode result = OpenRtpPair(rtpVideoSocket, rtcpVideoSocket, rtpVideoPort, kVideoTexts);
        if (result != Success) return result;
        result = OpenRtpPair(rtpAudioSocket, rtcpAudioSocket, rtpAudioPort, kAudioTexts);
        if (result != Success) return result;
        return EnsureListenSocket();
    }
    // In the other profile the system picks the video port and audio takes the one after it: video
    // on 40000 puts audio on 40001. For video on 65535 the cast wraps to 0, so the system picks
    // the audio port as well. The audio port is therefore read back and never assumed.
    ErrorCode result = OpenRtpSocket(rtpVideoSocket, 0, rtpVideoPort, kVideoTexts);
    if (result != Success) return result;
    result = OpenRtpSocket(rtpAudioSocket, static_cast<uint16_t>(rtpVideoPort + 1), rtpAudioPort, kAudioTexts);
    if (result != Success) return result;
    result = EnsureListenSocket();
    if (result != Success) return result;
    rtcpVideoSocket = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
    if (!rtcpVideoSocket.IsValid())
        return Fail("Could not create RTCP socket for video; error: %u", kInitialize, __LINE__);
    rtcpAudioSocket = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
    if (!rtcpAudioSocket.IsValid())
        return Fail("Failed to create RTCP socket for audio; error: %u", kInitialize, __LINE__);
    return Success;
}

// Creates and binds one UDP socket and publishes its port. With port 0 the number is known only
// after the bind, which is why it is read back with getsockname.
ErrorCode RtspServerRunner::OpenRtpSocket(Socket& socket, uint16_t port, std::atomic<int32_t>& boundPort,
                                          const RtpSocketTexts& texts) {
    socket = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
    if (!socket.IsValid()) return Fail(texts.create, kInitialize, __LINE__);
    HearPortUnreachable(socket.Get());
    const sockaddr_in address = AnyAddress(port);
    if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fail(texts.bind, kInitialize, __LINE__);
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        return Fail(texts.info, kInitialize, __LINE__);
    }
    boundPort = ntohs(bound.sin_port);
    NUV_LOG_DEBUG(stringf(texts.bound, Socket::AddressText(bound).c_str(), static_cast<int>(boundPort)), kInitialize);
    return Success;
}

// Finds two neighbouring free ports, RTP on p and RTCP on p + 1. On failure the sockets may be
// left open or half set up; the next Initialize closes them first.
ErrorCode RtspServerRunner::OpenRtpPair(Socket& rtp, Socket& rtcp, std::atomic<int32_t>& boundPort,
                                        const RtpSocketTexts& texts) {
    // The system picks p; p + 1 may be taken by then, so a few picks are tried.
    for (int attempt = 0; attempt < kRtpPairAttempts; ++attempt) {
        const ErrorCode result = OpenRtpSocket(rtp, 0, boundPort, texts);
        if (result != Success) return result;
        // Port 65535 has no successor: p + 1 would be cast to 0, and bind would then succeed on
        // some unrelated port.
        if (boundPort >= 65535) continue;
        rtcp = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
        if (!rtcp.IsValid()) return Fail("Could not create RTCP socket; error: %u", kInitialize, __LINE__);
        HearPortUnreachable(rtcp.Get());
        const sockaddr_in address = AnyAddress(static_cast<uint16_t>(boundPort + 1));
        if (::bind(rtcp.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return Success;
        // Only a taken neighbour port is worth another pick. Any other bind error is reported at
        // once.
        if (errno != EADDRINUSE) return Fail("Could not bind RTCP socket; error: %u", kInitialize, __LINE__);
    }
    return Fail("Could not bind an RTP and RTCP port pair; error: %u", kInitialize, __LINE__);
}

// A valid listening socket is taken to be fully set up. That is why a failed attempt closes it: a
// socket that was created but not bound or listening would otherwise pass this check in every
// later session.
ErrorCode RtspServerRunner::EnsureListenSocket() {
    if (listenSocket.IsValid()) return Success;
    const ErrorCode result = OpenListenSocket();
    if (result != Success) listenSocket.Close();  // made afresh by the next session
    return result;
}

ErrorCode RtspServerRunner::OpenListenSocket() {
    listenSocket = Socket::Create(SOCK_STREAM, 0);
    if (!listenSocket.IsValid())
        return Fail("Could not create RTSP listening socket; error: %u", kInitialize, __LINE__);
    // Has to be set before the bind. It lets the fixed port be bound again while connections of an
    // earlier server run still linger in TIME_WAIT.
    if (!SetIntOption(listenSocket.Get(), SOL_SOCKET, SO_REUSEADDR, 1)) {
        return Fail("Could not set socket option - reuse address; error: %u", kInitialize, __LINE__);
    }
    sockaddr_in address = AnyAddress(kRtspPort);
    // Copied without conversion, so the setting must already be in network byte order.
    address.sin_addr.s_addr = settings.listenAddress;
    if (::bind(listenSocket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return Fail("Could not bind RTSP listening socket; error: %u", kInitialize, __LINE__);
    }
    if (::listen(listenSocket.Get(), kListenBacklog) != 0) {
        return Fail("Could not make RTSP socket start listening; error: %u", kInitialize, __LINE__);
    }
    // Accepts follow a poll that saw a connection; one that is reset before
    // the accept must not leave the RTSP thread blocked in it.
    const int flags = ::fcntl(listenSocket.Get(), F_GETFL);
    // The flags are read first and the new one is added, so that the others stay as they are.
    if (flags < 0 || ::fcntl(listenSocket.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return Fail("Could not make RTSP listening socket non-blocking; error: %u", kInitialize, __LINE__);
    }
    return Success;
}

// Blocks until a client is accepted, a stop is requested or the listening socket fails. A stop
// also returns NetworkError; Run tells the two apart by the stop flag and reports only a real
// failure.
ErrorCode RtspServerRunner::WaitForConnection() {
    NUV_LOG_DEBUG("Waiting for RTSP client connection", kWaitForConnection);
    sockaddr_in peer{};
    while (true) {
        // Stop ends the wait through stopWake; the time-out is only a backstop.
        pollfd waitFor[2] = {{listenSocket.Get(), POLLIN, 0}, {stopWake.Get(), POLLIN, 0}};
        const int ready = ::poll(waitFor, 2, kAcceptPollMs);
        // Cleared before the flag is read: a wake-up that arrives after this point stays pending
        // and ends the next poll at once. Left uncleared, it would make each later poll return
        // immediately.
        if (ready > 0 && waitFor[1].revents != 0) stopWake.Clear();
        if (stopRequested) return NetworkError;
        if (ready < 0 && errno != EINTR)
            return Fail("RTSP socket accept failed; error: %u", kWaitForConnection, __LINE__);
        // Covers the time-out, an interrupted poll and a wake-up without a connection; each goes
        // round again.
        if (ready <= 0 || waitFor[0].revents == 0) continue;
        socklen_t length = sizeof peer;
        // On Linux the accepted socket does not inherit the non-blocking flag, so receives on it
        // block, bounded by the time-out that ConfigureClientConnection sets.
        Socket accepted(::accept4(listenSocket.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (accepted.IsValid()) {
            clientSocket = std::move(accepted);
            break;
        }
        if (stopRequested) return NetworkError;
        if (!IsTransientAcceptError(errno))
            return Fail("RTSP socket accept failed; error: %u", kWaitForConnection, __LINE__);
    }
    ConfigureClientConnection();
    clientWaiter.BeginConnection();
    NUV_LOG_DEBUG("RTSP client connected:", kWaitForConnection);
    clientIp = Socket::AddressText(peer);
    clientPort = std::to_string(ntohs(peer.sin_port));
    NUV_LOG_DEBUG(stringf("    client  IP: %s; port: %s", clientIp.c_str(), clientPort.c_str()), kWaitForConnection);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // The listening socket may be bound to the wildcard address, so the address the client really
    // reached is taken from the accepted connection. It becomes the server address in the session
    // facts.
    if (::getsockname(clientSocket.Get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return Fail("Could not get connected RTSP socket info; error: %u", kWaitForConnection, __LINE__);
    }
    serverIp = Socket::AddressText(local);
    serverPort = std::to_string(ntohs(local.sin_port));
    NUV_LOG_DEBUG(stringf("    server IP: %s; port: %s (this PC)", serverIp.c_str(), serverPort.c_str()),
                  kWaitForConnection);
    return Success;
}

void RtspServerRunner::ConfigureClientConnection() {
    // The time-out is split into whole seconds and the remaining microseconds: 1500 ms would
    // become 1 s and 500,000 us.
    const SOCKET fd = clientSocket.Get();
    // A failing time-out only makes receives block; it is ignored.
    timeval timeout{kReceiveTimeoutMs / 1000, static_cast<suseconds_t>(kReceiveTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Keep-alive probes find a peer that vanished without closing; the receive then fails with
    // ETIMEDOUT, which ProcessRequirement treats as a closed connection. The first option that
    // fails skips the rest, and the connection is used anyway.
    if (!SetIntOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1) ||
        !SetIntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleS) ||
        !SetIntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalS) ||
        !SetIntOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes)) {
        NUV_LOG_DEBUG(stringf("Could not enable TCP keep-alive; error: %u", LastError()), kWaitForConnection);
    }
}

void RtspServerRunner::Run() {
    NUV_LOG_DEBUG("Thread started: RTSP server", kRun);
    // A wake-up left from the previous session's stop; this session's is seen by the flag.
    stopWake.Clear();
    const ErrorCode initialized = Initialize();
    if (initialized != Success) {
        ReportError(initialized);
        Notify(SessionEvent::SessionEnded);
        return;
    }
    running = true;
    // Cleared for each session, so a PLAY can't be accepted on the strength of tracks that an
    // earlier client set up.
    tracksReady = false;
    while (!stopRequested) {
        // True only on the first pass: the flag goes back to false in EndSession alone, so a lost
        // client ends the run and is not replaced within it.
        if (!clientConnected) {
            StreamServerState::GetInstance()->GoToListening(Success);
            const ErrorCode connected = WaitForConnection();
            if (connected != Success) {
                if (!stopRequested) ReportError(connected);
                break;
            }
            clientConnected = true;
            // Drops bytes left from the previous client, which would otherwise be read as the
            // start of this one's first request.
            framer.Reset();
            BeginProcessorSession();
            sockaddr_in client{};
            ::inet_pton(AF_INET, clientIp.c_str(), &client.sin_addr);
            rtcp.Begin(client, {{{audioInfo.ssrc, audioInfo.sampleRate}, {videoInfo.ssrc, kVideoClockRate}}}, NowMs());
            played = false;
        }
        if (!ActOn(ProcessRequirement())) break;
    }
    EndSession();
}

// Returns whether the session goes on; false makes Run leave its loop and call EndSession.
bool RtspServerRunner::ActOn(RtspRequestResult result) {
    StreamServerState* state = StreamServerState::GetInstance();
    switch (result) {
        case Handled:
        case NothingReceived: return true;
        case ConnectionClosed: Notify(SessionEvent::ConnectionClosed); return false;
        case PlayReceived:
            if (!playEvent) {
                NUV_LOG_ERROR("Could not signal Play event", kRun);
                return false;
            }
            if (!tracksReady) {
                // No client addresses yet: releasing the controller would stream nowhere.
                NUV_LOG_DEBUG("PLAY before both tracks were set up; ignored", kRun);
                return true;
            }
            // Set before the state change and whatever its outcome: waiters are released even when
            // GoToStreaming returns false. In that case only the flag and the notification are
            // left out.
            playEvent->Set();
            clientWaiter.Played();
            // Remembered for the end of the session: SendGoodbyes sends nothing to a client that
            // never got this far.
            played = true;
            if (state->GoToStreaming(VideoClientIp())) {
                playRequested = true;
                Notify(SessionEvent::Play);
            }
            return true;
        case PauseReceived:
            if (!playEvent) {
                NUV_LOG_ERROR("There are no Play events in progress", kRun);
                return false;
            }
            // A pause leaves the play event as it is; it is reset when the session ends.
            if (state->GoToPaused(VideoClientIp())) {
                pauseRequested = true;
                Notify(SessionEvent::Pause);
            }
            return true;
        case TeardownReceived:
            state->GoToListening(Success);
            Notify(SessionEvent::Teardown);
            return false;
        case TracksSetUp:
            tracksReady = true;
            state->GoToConnected(VideoClientIp());
            Notify(SessionEvent::TracksSetUp);
            return true;
        // Takes in ReceiveFailed and any result without a case of its own: reported as a network
        // error, and the session ends.
        default: ReportError(NetworkError); return false;
    }
}

// Handles at most one message per call, so Run checks the stop flag between messages. The framer
// is asked before the socket: requests already read from the socket no longer make it readable,
// and waiting first would hold them back until the client sent something more.
RtspRequestResult RtspServerRunner::ProcessRequirement() {
    // Requests that arrived together are answered one per call, in order.
    if (std::optional<RtspFramer::Message> message = framer.Next()) return HandleMessage(*message);
    switch (WaitForClient()) {
        case RtspClientWaiter::Result::ClientReady: break;
        // Returning here, with no data, lets Run see a stop request at least once per wait.
        case RtspClientWaiter::Result::NothingYet: return NothingReceived;
        case RtspClientWaiter::Result::IdleDeadlinePassed:
            NUV_LOG_INFO("RTSP client completed no request in time before PLAY; closing the connection",
                         kProcessRequirement);
            return ConnectionClosed;
        case RtspClientWaiter::Result::ClientGone: return ConnectionClosed;
    }
    char buffer[kReceiveBufferSize];
    const ssize_t received = ::recv(clientSocket.Get(), buffer, sizeof buffer, 0);
    if (received < 0) {
        const int error = errno;
        // No data in time or an interrupted call says nothing about the connection, so the session
        // goes on.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return NothingReceived;
        if (error != ECONNRESET && error != ETIMEDOUT) {
            NUV_LOG_ERROR(stringf("error: %s", std::generic_category().message(error).c_str()), kProcessRequirement);
            return ReceiveFailed;
        }
    }
    // Reached with 0 for an orderly close, or with -1 after a reset or time-out, which were let
    // through above without an error entry.
    if (received <= 0) {
        // An orderly close, or a peer that reset or vanished: the session just ends.
        NUV_LOG_DEBUG("RTSP connection closed", kProcessRequirement);
        return ConnectionClosed;
    }
    framer.Append(std::string_view(buffer, static_cast<size_t>(received)));
    if (std::optional<RtspFramer::Message> message = framer.Next()) return HandleMessage(*message);
    return Handled;  // an incomplete request waits for more bytes
}

void RtspServerRunner::CloseAfterRefusal() {
    // Closing with the rest of the request unread would reset the connection
    // and could destroy the answer before the client reads it: end the
    // sending side and read the rest away, bounded in bytes and time.
    ::shutdown(clientSocket.Get(), SHUT_WR);
    // The steady clock keeps the limit right even if the system time is changed meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
    char buffer[kReceiveBufferSize];
    // Three limits work together: the byte count stops a client that sends a lot, the deadline one
    // that sends slowly but steadily, and the poll time-out one that sends nothing.
    for (size_t discarded = 0; discarded < kLingerBytes && std::chrono::steady_clock::now() < deadline;) {
        pollfd waitFor{clientSocket.Get(), POLLIN, 0};
        if (::poll(&waitFor, 1, kLingerPollMs) <= 0) break;
        const ssize_t received = ::recv(clientSocket.Get(), buffer, sizeof buffer, 0);
        if (received <= 0) break;
        discarded += static_cast<size_t>(received);
    }
    clientSocket.Close();
}

RtspRequestResult RtspServerRunner::HandleMessage(const RtspFramer::Message& message) {
    switch (message.kind) {
        case RtspFramer::Kind::Interleaved:
            // RTCP packets go to the RTCP session first, but the handler gets every interleaved
            // packet, those included. Such packets do not count as completed requests for the
            // client waiter.
            if (routes.IsRtcpChannel(message.channel)) rtcp.ReadInterleaved(message.payload, NowMs());
            if (interleavedHandler) interleavedHandler(message.channel, message.payload);
            return Handled;
        case RtspFramer::Kind::TooLarge:
        case RtspFramer::Kind::BadLength: {
            const RtspRequestProcessor::Outcome outcome = processor.Refuse(message);
            NUV_LOG_DEBUG(stringf("RTSP request refused (%s); closing the connection", outcome.refusedReason),
                          kProcessRequirement);
            // The answer must go out before CloseAfterRefusal, which shuts down the sending side
            // first.
            SendResponse(outcome.response);
            CloseAfterRefusal();
            return outcome.result;
        }
        case RtspFramer::Kind::Request: break;
    }
    // Noted before the request is examined, so a request that is then refused counts as completed
    // too.
    clientWaiter.RequestCompleted();
    rtcp.NoteRequest(NowMs());
    const RtspRequestProcessor::Outcome outcome = processor.Process(message.text);
    NUV_LOG_DEBUG(stringf("RTSP request received:\n%s", outcome.request.c_str()), kProcessRequirement);
    if (outcome.refusedReason) {
        NUV_LOG_DEBUG(stringf("RTSP request refused (%s)", outcome.refusedReason), kProcessRequirement);
    }
    if (outcome.authenticationFailed) {
        // The peer, never what it sent: its response is as good as a password to a guesser.
        NUV_LOG_INFO(stringf("RTSP authentication failed from %s (%s)%s", clientIp.c_str(), outcome.refusedReason,
                             outcome.result == ConnectionClosed ? "; too many failures, closing the connection" : ""),
                     kProcessRequirement);
    }
    // The order matters: the track is recorded before a writer can start for it, and the answer is
    // sent before that start. The answer to the first TCP SETUP thus goes straight to the socket,
    // ahead of any media on the connection.
    RecordSetUpTrack(outcome);
    SendResponse(outcome.response);
    // From the first TCP track on, media shares the connection: answers queue up with it.
    if (outcome.interleaved) routes.StartWriterIfInterleaved(clientSocket.Get());
    return outcome.result;
}

void RtspServerRunner::RecordSetUpTrack(const RtspRequestProcessor::Outcome& outcome) {
    // A request that set up no track leaves the routes as they are.
    if (outcome.setUpTrack == RtspRequestProcessor::Track::None) return;
    const auto track =
        outcome.setUpTrack == RtspRequestProcessor::Track::Audio ? RtcpSession::Audio : RtcpSession::Video;
    routes.Record(
        track, {outcome.rtpAddress, outcome.rtcpAddress, outcome.interleaved, outcome.rtpChannel, outcome.rtcpChannel});
    rtcp.SetRtpAddress(track, outcome.rtpAddress);
}

void RtspServerRunner::SendResponse(const std::string& response) {
    // Once a writer exists it has to carry the answers as well; a direct send could land in the
    // middle of a media packet. The local shared pointer keeps the writer alive during the call.
    if (const std::shared_ptr<RtpInterleavedWriter> writer = routes.Writer()) {
        if (!writer->PushAnswer(response)) {
            NUV_LOG_ERROR("Failed to send RTSP response; the client reads no answers", kProcessRequirement);
            return;
        }
        NUV_LOG_DEBUG(stringf("RTSP response sent:\n%s", response.c_str()), kProcessRequirement);
        return;
    }
    // MSG_NOSIGNAL: a peer that is gone must not raise SIGPIPE in the host.
    const ssize_t sent = ::send(clientSocket.Get(), response.data(), response.size(), MSG_NOSIGNAL);
    // An empty answer passes as well: sending zero bytes returns 0, which equals its size. A
    // failure is only logged here; the result of the request stands.
    if (sent != static_cast<ssize_t>(response.size())) {
        NUV_LOG_ERROR(stringf("Failed to send RTSP response; iResult = %d", static_cast<int>(sent)),
                      kProcessRequirement);
        return;
    }
    NUV_LOG_DEBUG(stringf("RTSP response sent:\n%s", response.c_str()), kProcessRequirement);
}

void RtspServerRunner::BeginProcessorSession() {
    // The values are positional and must follow the field order of SessionFacts. The two null
    // pointers are the timelines, which stay null outside the standard profile.
    RtspRequestProcessor::SessionFacts facts{clientIp,     serverIp,  serverPort,          rtpVideoPort,
                                             rtpAudioPort, audioInfo, videoInfo,           settings.rtspProfile,
                                             nullptr,      nullptr,   settings.credentials};
    if (settings.rtspProfile == RtspProfile::Standard) {
        // Each track gets its own timeline and random start, made anew for every client.
        facts.videoTimeline = std::make_shared<RtpTimeline>(kVideoClockRate, RandomStartPoint());
        facts.audioTimeline = std::make_shared<RtpTimeline>(audioInfo.sampleRate, RandomStartPoint());
    }
    {
        // The getters of the send options read these pointers under the same lock. Outside the
        // standard profile this stores null and so drops the timelines of an earlier session.
        std::lock_guard lock(addressMutex);
        videoTimeline = facts.videoTimeline;
        audioTimeline = facts.audioTimeline;
    }
    processor.BeginSession(facts);
}

RtpSendOptions RtspServerRunner::GetVideoSendOptions() const {
    std::lock_guard lock(addressMutex);
    const bool standard = settings.rtspProfile == RtspProfile::Standard;
    return RtpSendOptions{RtpSendOptions{}.payloadType, standard, videoTimeline};
}

RtpSendOptions RtspServerRunner::GetAudioSendOptions() const {
    std::lock_guard lock(addressMutex);
    const bool standard = settings.rtspProfile == RtspProfile::Standard;
    // Only the standard profile gives audio a payload type of its own; otherwise it keeps the
    // default, which video uses in both profiles.
    return RtpSendOptions{standard ? RtpSendOptions::kStandardAudioPayloadType : RtpSendOptions{}.payloadType, false,
                          audioTimeline};
}

std::string RtspServerRunner::VideoClientIp() const { return Socket::AddressText(GetVideoClientAddress()); }

sockaddr_in RtspServerRunner::GetVideoClientAddress() const { return routes.RtpAddress(RtcpSession::Video); }

sockaddr_in RtspServerRunner::GetAudioClientAddress() const { return routes.RtpAddress(RtcpSession::Audio); }

// The order is what matters here. The goodbyes need the routes and sockets, so they come before
// the routes are cleared; clearing gives queued data a short time to leave, so it comes before the
// client socket is closed. The end is announced last, when all this is done.
void RtspServerRunner::EndSession() {
    running = false;
    // Without this the next run would leave its loop before accepting anyone.
    stopRequested = false;
    clientConnected = false;
    SendGoodbyes();
    // Briefly, so that the BYE and the last answer leave before the close.
    routes.Clear(kGoodbyeFlushMs);
    // A play event left set would release the next session's waiters before its client sent PLAY.
    if (playEvent) playEvent->Reset();
    // The RTP sockets stay for the senders until the next session; the RTSP
    // side of this session is over, so no client is left half-connected.
    clientSocket.Close();
    clientWaiter.EndConnection();
    NUV_LOG_DEBUG("Thread ended: RTSP server", kRun);
    Notify(SessionEvent::SessionEnded);
}

// Waits for the RTSP connection and reads client RTCP as it arrives on the UDP sockets. Afterwards
// it decides whether the RTCP session has a reason to end, and does so even when the wait only
// timed out.
RtspClientWaiter::Result RtspServerRunner::WaitForClient() {
    // Client RTCP arrives on the RTCP sockets (standard profile) or on the RTP
    // sockets themselves (exact), which also report the sends' ICMP errors.
    const bool standard = settings.rtspProfile == RtspProfile::Standard;
    const std::array<SOCKET, 4> udp = {rtpAudioSocket.Get(), rtpVideoSocket.Get(),
                                       standard ? rtcpAudioSocket.Get() : INVALID_SOCKET,
                                       standard ? rtcpVideoSocket.Get() : INVALID_SOCKET};
    const RtspClientWaiter::Result result =
        clientWaiter.Wait(clientSocket.Get(), listenSocket.Get(), kReceiveTimeoutMs, udp,
                          [this](SOCKET socket) { rtcp.ReadSocket(socket, NowMs()); });
    // Read again because the wait may have taken up to the whole receive time-out.
    const int64_t nowMs = NowMs();
    rtcp.LogStatistics(nowMs);
    // Takes precedence over the result of the wait: even with a request ready to be read, the
    // session ends as if the client had gone.
    if (const char* reason = rtcp.EndReason(nowMs)) {
        NUV_LOG_WARNING(reason, kProcessRequirement);
        return RtspClientWaiter::Result::ClientGone;
    }
    return result;
}

RtpTrackTarget RtspServerRunner::GetVideoTarget() const { return TargetOf(RtcpSession::Video); }

RtpTrackTarget RtspServerRunner::GetAudioTarget() const { return TargetOf(RtcpSession::Audio); }

// Gives the RTP socket first and the one for reports second.
RtspTrackRoutes::Sockets RtspServerRunner::SocketsOf(RtcpSession::Track track) const {
    const bool audio = track == RtcpSession::Audio;
    const SOCKET rtp = (audio ? rtpAudioSocket : rtpVideoSocket).Get();
    // The exact profile's SETUP answer names the RTP port twice: reports leave from it.
    if (settings.rtspProfile != RtspProfile::Standard) return {rtp, rtp};
    return {rtp, (audio ? rtcpAudioSocket : rtcpVideoSocket).Get()};
}

// Gathers what a sender needs for one track: route and sockets, packet options, the RTCP name and
// whether to send reports. The result is built anew on each call, so a caller that keeps one does
// not see a later SETUP or session.
RtpTrackTarget RtspServerRunner::TargetOf(RtcpSession::Track track) const {
    RtpTrackTarget target = routes.Target(track, SocketsOf(track));
    target.send = track == RtcpSession::Audio ? GetAudioSendOptions() : GetVideoSendOptions();
    target.cname = rtcp.GetCname();
    target.sendReports = settings.sendRtcp;
    return target;
}

void RtspServerRunner::SendGoodbyes() {
    if (!played || !settings.sendRtcp) return;
    // Audio comes before video, the same order in which Run passes the tracks to the RTCP session.
    rtcp.SendGoodbyes(routes.GoodbyeRoutes({SocketsOf(RtcpSession::Audio), SocketsOf(RtcpSession::Video)}));
}

void RtspServerRunner::Notify(SessionEvent event) {
    if (sessionEvents) sessionEvents->Push(event);
}

// False means either that the time passed or that there is no event; without an event it returns
// at once and doesn't use up the time.
bool RtspServerRunner::WaitForPlayEvent(uint32_t milliseconds) {
    return playEvent && playEvent->Wait(milliseconds) == WaitResult::Signalled;
}

bool RtspServerRunner::WaitForEnd(uint32_t milliseconds) { return WaitForThread(milliseconds); }
