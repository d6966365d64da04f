#include "StreamServer/rtsp/RtspServerRunner.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <chrono>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "Logging/HostNotice.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/rtcp/RtcpWallClock.h"

namespace {

constexpr const char* kProcessRequirement = "RtspServerRunner::ProcessRequirement";
constexpr const char* kRun = "RtspServerRunner::Run";

constexpr uint32_t kVideoClockRate = 90000;
constexpr int kGoodbyeFlushMs = 200;

// Fills bytes from the kernel's generator; false (logged) when it cannot.
bool FillRandom(uint8_t* bytes, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        const ssize_t got = getrandom(bytes + filled, size - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            NUV_LOG_ERROR(stringf("Could not draw random numbers; error: %u", static_cast<unsigned>(errno)),
                          "RtspServerRunner::BeginProcessorSession");
            return false;
        }
        filled += static_cast<size_t>(got);
    }
    return true;
}

// RFC 3550: the first sequence number and timestamp are random.
RtpStartPoint RandomStartPoint() {
    RtpStartPoint point;
    uint8_t bytes[6] = {};
    if (FillRandom(bytes, sizeof bytes)) {
        point.sequenceNumber = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
        point.timestamp = static_cast<uint32_t>(bytes[2]) << 24 | bytes[3] << 16 | bytes[4] << 8 | bytes[5];
    }
    return point;
}

// RFC 3550: a source's SSRC is random, so no earlier session tells it.
uint32_t RandomSsrc() {
    uint8_t bytes[4] = {};
    FillRandom(bytes, sizeof bytes);
    return static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// RFC 2326: a session identifier others cannot guess; 64 bits as 16 hex digits.
std::string RandomSessionId() {
    uint8_t bytes[8] = {};
    FillRandom(bytes, sizeof bytes);
    std::string id;
    for (const uint8_t byte : bytes) id += stringf("%02x", byte);
    return id;
}

int64_t NowMs() { return RtcpWallClock::CaptureNow() / 10000; }

// A test's shorter limit, in milliseconds, from the environment; 0 when it is
// unset or not a positive decimal number.
int TestLimitMs(const char* name) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once while the server is set up
    const char* text = std::getenv(name);
    if (text == nullptr) return 0;
    const std::string_view digits(text);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && value > 0 ? value : 0;
}

}  // namespace

RtspServerRunner::~RtspServerRunner() {
    // The owner joins first; this only guards against a thread that would
    // otherwise outlive its runner.
    Stop();
    WaitForThread(Event::kInfinite);
    CloseSockets();
}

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
    // Test-only: the end-to-end tests would otherwise wait out the product's limits.
    if (const int silenceMs = TestLimitMs("NUV_TEST_RTCP_SILENCE_MS")) SetSilenceLimitForTesting(silenceMs);
    if (const int refusalMs = TestLimitMs("NUV_TEST_REFUSED_MEDIA_MS")) SetRefusalLimitForTesting(refusalMs);
    if (const int phaseMs = TestLimitMs("NUV_TEST_REQUEST_PHASE_MS")) lobby.SetRequestPhaseMs(phaseMs);
    if (const int lockoutMs = TestLimitMs("NUV_TEST_LOCKOUT_MS"))
        throttle = RtspLoginThrottle(std::chrono::milliseconds(lockoutMs));
    clientWaiter.SetLog(&exchangeLog);
    if (settings.tls) {
        tlsHandshaker = std::make_unique<RtspTlsHandshaker>(settings.tls);
        clientWaiter.CloseNewcomersAtOnce();
        if (const int handshakeMs = TestLimitMs("NUV_TEST_TLS_HANDSHAKE_MS")) tlsHandshaker->SetTimeoutMs(handshakeMs);
    }
    playEvent.reset(new (std::nothrow) Event(true, false));
    if (!playEvent) {
        NUV_LOG_ERROR("Could not create Play event.", "RtspServerRunner::Setup");
    }
    SetSetupDone();
    return Success;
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
    tracksReady = false;
    while (!stopRequested) {
        if (!clientConnected) {
            status->GoToListening(Success);
            const ErrorCode connected = WaitForConnection();
            if (connected != Success) {
                if (!stopRequested) ReportError(connected);
                break;
            }
            clientConnected = true;
        }
        if (!ActOn(ProcessRequirement())) break;
    }
    EndSession();
}

bool RtspServerRunner::ActOn(RtspRequestResult result) {
    switch (result) {
        case Handled:
        case NothingReceived: return true;
        case ConnectionClosed: Notify(SessionEvent::ConnectionClosed); return false;
        case PlayReceived:
            if (!playEvent) {
                NUV_LOG_ERROR("Could not signal Play event", kRun);
                return false;
            }
            // The standard profile plays a subset of the tracks: the first
            // PLAY with one track set up completes the session's tracks.
            if (!tracksReady) ActOn(TracksSetUp);
            playEvent->Set();
            clientWaiter.Played();
            played = true;
            if (status->GoToStreaming(clientIp)) {
                playRequested = true;
                Notify(SessionEvent::Play);
            }
            return true;
        case PauseReceived:
            if (!playEvent) {
                NUV_LOG_ERROR("There are no Play events in progress", kRun);
                return false;
            }
            if (status->GoToPaused(clientIp)) {
                pauseRequested = true;
                Notify(SessionEvent::Pause);
            }
            return true;
        case TeardownReceived:
            status->GoToListening(Success);
            Notify(SessionEvent::Teardown);
            return false;
        case TracksSetUp:
            tracksReady = true;
            status->GoToConnected(clientIp);
            Notify(SessionEvent::TracksSetUp);
            return true;
        default: ReportError(NetworkError); return false;
    }
}

RtspRequestResult RtspServerRunner::ProcessRequirement() {
    // Requests that arrived together are answered one per call, in order.
    if (std::optional<RtspFramer::Message> message = framer.Next()) return HandleMessage(*message);
    // Bytes TLS has already decrypted are not seen by a poll of the socket.
    const bool buffered = tls && tls->HasBufferedInput();
    switch (buffered ? RtspClientWaiter::Result::ClientReady : WaitForClient()) {
        case RtspClientWaiter::Result::ClientReady: break;
        case RtspClientWaiter::Result::NothingYet: return NothingReceived;
        case RtspClientWaiter::Result::IdleDeadlinePassed:
            NUV_LOG_INFO("RTSP client completed no request in time before PLAY; closing the connection",
                         kProcessRequirement);
            return ConnectionClosed;
        case RtspClientWaiter::Result::ClientGone: return ConnectionClosed;
    }
    char buffer[kReceiveBufferSize];
    const ssize_t received = Receive(buffer, sizeof buffer);
    if (received < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return NothingReceived;
        if (error != ECONNRESET && error != ETIMEDOUT) {
            NUV_LOG_ERROR(stringf("error: %s", std::generic_category().message(error).c_str()), kProcessRequirement);
            return ReceiveFailed;
        }
    }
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
    if (tls) tls->Shutdown();
    ::shutdown(clientSocket.Get(), SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
    char buffer[kReceiveBufferSize];
    for (size_t discarded = 0; discarded < kLingerBytes && std::chrono::steady_clock::now() < deadline;) {
        pollfd waitFor{clientSocket.Get(), POLLIN, 0};
        if (::poll(&waitFor, 1, kLingerPollMs) <= 0) break;
        const ssize_t received = ::recv(clientSocket.Get(), buffer, sizeof buffer, 0);
        if (received <= 0) break;
        discarded += static_cast<size_t>(received);
    }
    EndTls();
    clientSocket.Close();
}

RtspRequestResult RtspServerRunner::HandleMessage(const RtspFramer::Message& message) {
    switch (message.kind) {
        case RtspFramer::Kind::Interleaved:
            if (routes.IsRtcpChannel(message.channel)) rtcp.ReadInterleaved(message.payload, NowMs());
            if (interleavedHandler) interleavedHandler(message.channel, message.payload);
            return Handled;
        case RtspFramer::Kind::TooLarge:
        case RtspFramer::Kind::BadLength: {
            const RtspRequestProcessor::Outcome outcome = processor.Refuse(message);
            NUV_LOG_DEBUG(stringf("RTSP request refused (%s); closing the connection", outcome.refusedReason),
                          kProcessRequirement);
            SendResponse(outcome.response);
            CloseAfterRefusal();
            return outcome.result;
        }
        case RtspFramer::Kind::Request: break;
    }
    clientWaiter.RequestCompleted();
    rtcp.NoteRequest(NowMs());
    const RtspRequestProcessor::Outcome outcome = processor.Process(message.text);
    exchangeLog.Request(clientBudget, outcome, message.text, clientIp, NowMs());
    HoldBack(outcome.throttled.delay);
    RecordSetUpTrack(outcome);
    SendResponse(outcome.response);
    // From the first TCP track on, media shares the connection: answers queue up with it.
    if (outcome.interleaved) routes.StartWriterIfInterleaved(clientSocket.Get(), tls);
    return outcome.result;
}

void RtspServerRunner::HoldBack(std::chrono::steady_clock::duration delay) {
    if (delay <= std::chrono::steady_clock::duration::zero()) return;
    // Stop ends the wait early; the stop flag is seen by the caller's loop.
    pollfd waitFor{stopWake.Get(), POLLIN, 0};
    ::poll(&waitFor, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
}

void RtspServerRunner::RecordSetUpTrack(const RtspRequestProcessor::Outcome& outcome) {
    if (outcome.setUpTrack == RtspRequestProcessor::Track::None) return;
    const auto track =
        outcome.setUpTrack == RtspRequestProcessor::Track::Audio ? RtcpSession::Audio : RtcpSession::Video;
    routes.Record(track, {true, outcome.rtpAddress, outcome.rtcpAddress, outcome.interleaved, outcome.rtpChannel,
                          outcome.rtcpChannel});
    rtcp.SetRtpAddress(track, outcome.rtpAddress);
    rtcp.SetRtcpSource(track, outcome.rtcpSource);
}

void RtspServerRunner::SendResponse(const std::string& response) {
    if (const std::shared_ptr<RtpInterleavedWriter> writer = routes.Writer()) {
        if (!writer->PushAnswer(response)) {
            NUV_LOG_ERROR("Failed to send RTSP response; the client reads no answers", kProcessRequirement);
            return;
        }
        exchangeLog.Response(clientBudget, response, NowMs());
        return;
    }
    if (!SendDirect(response)) return;
    exchangeLog.Response(clientBudget, response, NowMs());
}

RtspRequestProcessor::SessionFacts RtspServerRunner::FactsFor(const RtspConnection::Peer& peer) {
    RtspRequestProcessor::SessionFacts facts;
    facts.clientIp = peer.clientIp;
    facts.serverIp = peer.serverIp;
    facts.serverPort = peer.serverPort;
    facts.rtpVideoPort = rtpVideoPort;
    facts.rtpAudioPort = rtpAudioPort;
    facts.audioInfo = audioInfo;
    facts.videoInfo = videoInfo;
    facts.profile = settings.rtspProfile;
    facts.credentials = settings.credentials;
    // Every connection is encrypted when the server has a certificate.
    facts.secure = tlsHandshaker != nullptr;
    facts.throttle = &throttle;
    // The standard profile numbers every session afresh: identifier, SSRCs,
    // first sequence numbers and timestamps are drawn for it alone.
    if (settings.rtspProfile == RtspProfile::Standard) {
        facts.videoTimeline = std::make_shared<RtpTimeline>(kVideoClockRate, RandomStartPoint());
        facts.audioTimeline = std::make_shared<RtpTimeline>(audioInfo.sampleRate, RandomStartPoint());
        facts.audioInfo.ssrc = RandomSsrc();
        facts.videoInfo.ssrc = RandomSsrc();
        facts.sessionId = RandomSessionId();
    }
    return facts;
}

void RtspServerRunner::TakeSession(RtspLobby::Winner winner) {
    RtspConnection& connection = *winner.connection;
    const RtspConnection::Peer& peer = connection.GetPeer();
    clientIp = peer.clientIp;
    clientPort = peer.clientPort;
    serverIp = peer.serverIp;
    serverPort = peer.serverPort;
    clientSocket = connection.TakeSocket();
    tls = connection.TakeTls();
    framer = std::move(connection.framer);
    processor = std::move(connection.processor);
    clientBudget = connection.logBudget;
    const RtspRequestProcessor::SessionFacts& facts = processor.Facts();
    {
        std::lock_guard lock(addressMutex);
        videoTimeline = facts.videoTimeline;
        audioTimeline = facts.audioTimeline;
        audioSsrc = facts.audioInfo.ssrc;
        videoSsrc = facts.videoInfo.ssrc;
    }
    NUV_LOG_DEBUG(stringf("RTSP client %s:%s set up a session", clientIp.c_str(), clientPort.c_str()), kRun);
    clientWaiter.BeginConnection();
    const auto now = std::chrono::steady_clock::now();
    // Handshakes still under way would only be refused now.
    if (tlsHandshaker) tlsHandshaker->CloseAll();
    for (std::unique_ptr<RtspConnection>& other : lobby.TakeAll()) {
        // The refusal speaks plain RTSP: an encrypted connection is only closed.
        if (const std::shared_ptr<TlsStream> stream = other->TakeTls()) {
            stream->Shutdown();
            const unsigned port = static_cast<unsigned>(std::strtoul(other->GetPeer().clientPort.c_str(), nullptr, 10));
            exchangeLog.ViewerRefused(other->GetPeer().clientIp, port, NowMsForLog());
            HostNotice::Post(HostNotice::Kind::ViewerBusy, other->GetPeer().clientIp);
            continue;
        }
        const auto deadline = std::max(other->ConnectedAt() + std::chrono::milliseconds(lobby.RequestPhaseMs()),
                                       now + std::chrono::milliseconds(RtspBusyRefuser::kRequestWaitMs));
        std::string address = other->GetPeer().clientIp;
        clientWaiter.Refuse(other->TakeSocket(), std::move(address), std::move(other->framer), deadline);
    }
    rtcp.Begin(SocketAddress::Parse(clientIp).value_or(SocketAddress()),
               {{{audioSsrc, audioInfo.sampleRate}, {videoSsrc, kVideoClockRate}}}, NowMs());
    played = false;
    // The SETUP that took the session, as if the session had served it.
    rtcp.NoteRequest(NowMs());
    RecordSetUpTrack(winner.setup);
    if (winner.setup.interleaved) routes.StartWriterIfInterleaved(clientSocket.Get(), tls);
    if (winner.setup.result != Handled) ActOn(winner.setup.result);
}

int64_t RtspServerRunner::NowMsForLog() { return NowMs(); }

RtpSendOptions RtspServerRunner::GetVideoSendOptions() const {
    std::lock_guard lock(addressMutex);
    const bool standard = settings.rtspProfile == RtspProfile::Standard;
    RtpSendOptions options;
    options.markerAtAccessUnitEnd = standard;
    options.timeline = videoTimeline;
    if (standard) options.ssrc = videoSsrc;
    options.singleNaluUpToPacketSize = standard;
    return options;
}

RtpSendOptions RtspServerRunner::GetAudioSendOptions() const {
    std::lock_guard lock(addressMutex);
    const bool standard = settings.rtspProfile == RtspProfile::Standard;
    RtpSendOptions options;
    if (standard) options.payloadType = RtpSendOptions::kStandardAudioPayloadType;
    options.timeline = audioTimeline;
    if (standard) options.ssrc = audioSsrc;
    return options;
}

SocketAddress RtspServerRunner::GetVideoClientAddress() const { return routes.RtpAddress(RtcpSession::Video); }

SocketAddress RtspServerRunner::GetAudioClientAddress() const { return routes.RtpAddress(RtcpSession::Audio); }

void RtspServerRunner::EndSession() {
    running = false;
    stopRequested = false;
    clientConnected = false;
    SendGoodbyes();
    // Briefly, so that the BYE and the last answer leave before the close.
    routes.Clear(kGoodbyeFlushMs);
    if (playEvent) playEvent->Reset();
    // The RTP sockets stay for the senders until the next session; the RTSP
    // side of this session is over, so no client is left half-connected.
    EndTls();
    clientSocket.Close();
    clientWaiter.EndConnection();
    // Their facts name this session's RTP ports: the next session starts afresh.
    lobby.CloseAll();
    NUV_LOG_DEBUG("Thread ended: RTSP server", kRun);
    Notify(SessionEvent::SessionEnded);
}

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
    const int64_t nowMs = NowMs();
    exchangeLog.Summary(throttle, std::chrono::steady_clock::now());
    rtcp.LogStatistics(nowMs);
    if (const std::optional<std::string> reason = rtcp.EndReason(nowMs)) {
        NUV_LOG_WARNING(*reason, kProcessRequirement);
        return RtspClientWaiter::Result::ClientGone;
    }
    return result;
}

RtpTrackTarget RtspServerRunner::GetVideoTarget() const { return TargetOf(RtcpSession::Video); }

RtpTrackTarget RtspServerRunner::GetAudioTarget() const { return TargetOf(RtcpSession::Audio); }

RtspTrackRoutes::Sockets RtspServerRunner::SocketsOf(RtcpSession::Track track) const {
    const bool audio = track == RtcpSession::Audio;
    const SOCKET rtp = (audio ? rtpAudioSocket : rtpVideoSocket).Get();
    // The exact profile's SETUP answer names the RTP port twice: reports leave from it.
    if (settings.rtspProfile != RtspProfile::Standard) return {rtp, rtp};
    return {rtp, (audio ? rtcpAudioSocket : rtcpVideoSocket).Get()};
}

RtpTrackTarget RtspServerRunner::TargetOf(RtcpSession::Track track) const {
    RtpTrackTarget target = routes.Target(track, SocketsOf(track));
    target.send = track == RtcpSession::Audio ? GetAudioSendOptions() : GetVideoSendOptions();
    target.cname = rtcp.GetCname();
    target.senderRecord = rtcp.GetSenderRecord(track);
    target.sendReports = settings.sendRtcp;
    return target;
}

void RtspServerRunner::SendGoodbyes() {
    if (!played || !settings.sendRtcp) return;
    rtcp.SendGoodbyes(routes.GoodbyeRoutes({SocketsOf(RtcpSession::Audio), SocketsOf(RtcpSession::Video)}));
}

void RtspServerRunner::Notify(SessionEvent event) {
    if (sessionEvents) sessionEvents->Push(event);
}

bool RtspServerRunner::WaitForPlayEvent(uint32_t milliseconds) {
    return playEvent && playEvent->Wait(milliseconds) == WaitResult::Signalled;
}

bool RtspServerRunner::WaitForEnd(uint32_t milliseconds) { return WaitForThread(milliseconds); }
