#include "StreamServer/rtsp/RtspServerRunner.h"

#include <poll.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/rtcp/RtcpWallClock.h"

namespace {

constexpr const char* kProcessRequirement = "RtspServerRunner::ProcessRequirement";
constexpr const char* kWaitForConnection = "RtspServerRunner::WaitForConnection";
constexpr const char* kRun = "RtspServerRunner::Run";

constexpr int kGoodbyeFlushMs = 200;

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
                                  const ServerSettings& serverSettings, Tracks streamed) {
    if (setupDone) {
        NUV_LOG_DEBUG("Setup is already done", "RtspServerRunner::Setup");
        return Success;
    }
    audioInfo = audio;
    videoInfo = video;
    settings = serverSettings;
    streamedTracks = streamed;
    // Test-only: measures what the reports change for a client's lip sync.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once while the server is set up
    if (const char* off = std::getenv("NUV_TEST_NO_RTCP"); off != nullptr && std::string_view(off) == "1") {
        settings.sendRtcp = false;
    }
    // Test-only: the end-to-end tests would otherwise wait out the product's limits.
    if (const int silenceMs = TestLimitMs("NUV_TEST_RTCP_SILENCE_MS")) SetSilenceLimitForTesting(silenceMs);
    if (const int refusalMs = TestLimitMs("NUV_TEST_REFUSED_MEDIA_MS")) SetRefusalLimitForTesting(refusalMs);
    if (const int phaseMs = TestLimitMs("NUV_TEST_REQUEST_PHASE_MS")) listener.SetRequestPhaseMs(phaseMs);
    if (const int lockoutMs = TestLimitMs("NUV_TEST_LOCKOUT_MS"))
        throttle = RtspLoginThrottle(std::chrono::milliseconds(lockoutMs));
    clientWaiter.SetLog(&exchangeLog);
    if (settings.tls) {
        listener.Encrypt(settings.tls, TestLimitMs("NUV_TEST_TLS_HANDSHAKE_MS"));
        clientWaiter.CloseNewcomersAtOnce();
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

void RtspServerRunner::CloseSockets() {
    CloseSessionSockets();
    listener.Close();
}

void RtspServerRunner::CloseSessionSockets() {
    media.Close();
    if (client) client->Close();
}

ErrorCode RtspServerRunner::Initialize() {
    // The previous session's sockets go; the listening socket stays from the
    // first session to the last, so a viewer that connects between two
    // sessions waits in its queue and is served by the next one. The socket
    // library needs no start-up here.
    CloseSessionSockets();
    const ErrorCode result = media.Open(settings.rtspProfile);
    if (result != Success) return result;
    return listener.EnsureListening(settings.listenAddress);
}

ErrorCode RtspServerRunner::WaitForConnection() {
    NUV_LOG_DEBUG("Waiting for RTSP client connection", kWaitForConnection);
    RtspLobby::Winner winner;
    const ErrorCode result = listener.WaitForSession(
        stopWake, [this] { return IsStopRequested(); },
        [this](const RtspConnection::Peer& peer) { return RtspSession::FactsFor(ServerFacts(), peer); }, &winner);
    if (result != Success) return result;
    TakeSession(std::move(winner));
    return Success;
}

RtspRequestProcessor::SessionFacts RtspServerRunner::ServerFacts() {
    RtspRequestProcessor::SessionFacts facts;
    facts.rtpVideoPort = media.RtpVideoPort();
    facts.rtpAudioPort = media.RtpAudioPort();
    facts.audioInfo = audioInfo;
    facts.videoInfo = videoInfo;
    facts.profile = settings.rtspProfile;
    facts.audioOffered = streamedTracks.audio;
    facts.videoOffered = streamedTracks.video;
    facts.credentials = settings.credentials;
    // Every connection is encrypted when the server has a certificate.
    facts.secure = listener.Encrypted();
    facts.throttle = &throttle;
    return facts;
}

void RtspServerRunner::TakeSession(RtspLobby::Winner winner) {
    client = std::move(winner.connection);
    const RtspConnection::Peer& peer = client->GetPeer();
    clientIp = peer.clientIp;
    NUV_LOG_DEBUG(stringf("RTSP client %s:%s set up a session", clientIp.c_str(), peer.clientPort.c_str()), kRun);
    clientWaiter.BeginConnection();
    listener.RefuseTheOthers(clientWaiter);
    played = false;
    session.Begin(*client, winner.setup, NowMs());
    {
        const RtspRequestProcessor::SessionFacts& facts = session.Facts();
        std::lock_guard lock(addressMutex);
        videoTimeline = facts.videoTimeline;
        audioTimeline = facts.audioTimeline;
        audioSsrc = facts.audioInfo.ssrc;
        videoSsrc = facts.videoInfo.ssrc;
    }
    if (winner.setup.interleaved) routes.StartWriterIfInterleaved(client->Fd(), client->Tls());
    if (winner.setup.result != Handled) ActOn(winner.setup.result);
}

RtspRequestResult RtspServerRunner::ProcessRequirement() {
    // Requests that arrived together are answered one per call, in order.
    if (std::optional<RtspFramer::Message> message = client->framer.Next()) return HandleMessage(*message);
    // Bytes TLS has already decrypted are not seen by a poll of the socket.
    switch (client->HasBufferedInput() ? RtspClientWaiter::Result::ClientReady : WaitForClient()) {
        case RtspClientWaiter::Result::ClientReady: break;
        case RtspClientWaiter::Result::NothingYet: return NothingReceived;
        case RtspClientWaiter::Result::IdleDeadlinePassed:
            NUV_LOG_INFO("RTSP client completed no request in time before PLAY; closing the connection",
                         kProcessRequirement);
            return ConnectionClosed;
        case RtspClientWaiter::Result::ClientGone: return ConnectionClosed;
    }
    char buffer[RtspConnection::kReceiveBufferSize];
    const ssize_t received = client->Read(buffer, sizeof buffer);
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
    client->framer.Append(std::string_view(buffer, static_cast<size_t>(received)));
    if (std::optional<RtspFramer::Message> message = client->framer.Next()) return HandleMessage(*message);
    return Handled;  // an incomplete request waits for more bytes
}

RtspRequestResult RtspServerRunner::HandleMessage(const RtspFramer::Message& message) {
    if (message.kind == RtspFramer::Kind::Request) clientWaiter.RequestCompleted();
    const RtspSession::Reply reply = session.Handle(message, NowMs());
    HoldBack(reply.holdBack);
    if (!reply.answer.empty()) SendResponse(reply.answer);
    if (reply.closeAfterAnswer) client->CloseAfterRefusal();
    if (reply.shareConnection) routes.StartWriterIfInterleaved(client->Fd(), client->Tls());
    return reply.result;
}

void RtspServerRunner::HoldBack(std::chrono::steady_clock::duration delay) {
    if (delay <= std::chrono::steady_clock::duration::zero()) return;
    // Stop ends the wait early; the stop flag is seen by the caller's loop.
    pollfd waitFor{stopWake.Get(), POLLIN, 0};
    ::poll(&waitFor, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()));
}

void RtspServerRunner::SendResponse(const std::string& response) {
    if (const std::shared_ptr<RtpInterleavedWriter> writer = routes.Writer()) {
        if (!writer->PushAnswer(response)) {
            NUV_LOG_ERROR("Failed to send RTSP response; the client reads no answers", kProcessRequirement);
            return;
        }
    } else if (!client->SendAnswer(response)) {
        return;
    }
    session.Answered(response, NowMs());
}

RtspClientWaiter::Result RtspServerRunner::WaitForClient() {
    const std::array<SOCKET, 4> udp = media.Incoming();
    const RtspClientWaiter::Result result =
        clientWaiter.Wait(client->Fd(), listener.Fd(), RtspConnection::kReceiveTimeoutMs, udp,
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
    if (client) client->Close();
    clientWaiter.EndConnection();
    // Their facts name this session's RTP ports: the next session starts afresh.
    listener.CloseConnections();
    NUV_LOG_DEBUG("Thread ended: RTSP server", kRun);
    Notify(SessionEvent::SessionEnded);
}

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

RtpTrackTarget RtspServerRunner::TargetOf(RtcpSession::Track track) const {
    RtpTrackTarget target = routes.Target(track, media.SocketsOf(track));
    target.send = track == RtcpSession::Audio ? GetAudioSendOptions() : GetVideoSendOptions();
    target.cname = rtcp.GetCname();
    target.senderRecord = rtcp.GetSenderRecord(track);
    target.sendReports = settings.sendRtcp;
    return target;
}

void RtspServerRunner::SendGoodbyes() {
    if (!played || !settings.sendRtcp) return;
    rtcp.SendGoodbyes(routes.GoodbyeRoutes({media.SocketsOf(RtcpSession::Audio), media.SocketsOf(RtcpSession::Video)}));
}

void RtspServerRunner::Notify(SessionEvent event) {
    if (sessionEvents) sessionEvents->Push(event);
}

bool RtspServerRunner::WaitForPlayEvent(uint32_t milliseconds) {
    return playEvent && playEvent->Wait(milliseconds) == WaitResult::Signalled;
}

bool RtspServerRunner::WaitForEnd(uint32_t milliseconds) { return WaitForThread(milliseconds); }
