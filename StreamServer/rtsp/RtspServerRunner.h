// The RTSP server: one thread per session that opens the session's sockets,
// accepts one client and serves its requests. Run, Initialize,
// WaitForConnection and ProcessRequirement run on that thread only.
//
// How the controller follows a session: the session loop waits on the
// events this runner posts (SetSessionEvents: tracks set up, play, pause,
// teardown, connection closed, session ended) and reads the tracks' targets
// (SessionServer). The polling calls -- WaitForPlayEvent, TakePlayRequest,
// TakePauseRequest, IsRunning -- are the runner's specified interface and
// stay: they show the same moves to a caller that polls (the runner's own
// tests do), and the play event they read is the one the events follow.
// Other threads call those, WaitForEnd, the getters and Stop: the request
// flags and `running` are atomics, the client addresses are guarded by
// RtspTrackRoutes, and the sockets and ports are only read after the play
// event of their session.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Net/Socket.h"
#include "Platform/Threading/Event.h"
#include "Platform/Threading/WakeFd.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/rtp/AudioStreamInfo.h"
#include "StreamServer/rtp/RtpSendOptions.h"
#include "StreamServer/rtsp/RtcpSession.h"
#include "StreamServer/rtsp/RtspTrackRoutes.h"
#include "StreamServer/rtp/RtpTimeline.h"
#include "StreamServer/rtsp/RtspClientWaiter.h"
#include "StreamServer/rtsp/RtspConnection.h"
#include "StreamServer/rtsp/RtspExchangeLog.h"
#include "StreamServer/rtsp/RtspLobby.h"
#include "StreamServer/rtsp/RtspLoginThrottle.h"
#include "StreamServer/rtp/RtpTrackTarget.h"
#include "StreamServer/rtsp/RtspFramer.h"
#include "StreamServer/rtsp/RtspRequestProcessor.h"
#include "StreamServer/rtsp/RtspRequestResult.h"
#include "StreamServer/rtsp/RtspTlsHandshaker.h"
#include "StreamServer/rtsp/ServerSettings.h"
#include "StreamServer/rtsp/SessionEventQueue.h"
#include "StreamServer/rtsp/SessionServer.h"
#include "StreamServer/rtsp/SessionStatusMoves.h"
#include "StreamServer/rtp/VideoStreamInfo.h"

class RtspServerRunner : public RunnerBase, public SessionServer {
public:
    static constexpr uint16_t kRtspPort = 8086;
    static constexpr int kListenBacklog = 5;
    // One receive; the framer keeps what does not yet form a request.
    static constexpr int kReceiveBufferSize = 4096;
    static constexpr int kReceiveTimeoutMs = 1000;
    // A backstop: Stop ends the waits for a client and for requests at once.
    static constexpr int kAcceptPollMs = 1000;
    static constexpr int kRtpPairAttempts = 16;
    // After a refused request: how long and how much of the rest is read away before closing.
    static constexpr int kLingerMs = 1000;
    static constexpr int kLingerPollMs = 200;
    static constexpr size_t kLingerBytes = size_t{256} * 1024;
    // TCP keep-alive: a vanished peer is noticed after about 10 + 3 * 5 s.
    static constexpr int kKeepAliveIdleS = 10;
    static constexpr int kKeepAliveIntervalS = 5;
    static constexpr int kKeepAliveProbes = 3;

    // The status moves the RTSP thread makes (the server's status, above this layer).
    explicit RtspServerRunner(SessionStatusMoves& statusMoves) : status(&statusMoves) {}
    ~RtspServerRunner() override;

    ErrorCode Setup(const AudioStreamInfo& audio, const VideoStreamInfo& video, const ServerSettings& settings = {});
    void Run() override;
    ErrorCode Initialize();
    ErrorCode WaitForConnection();
    RtspRequestResult ProcessRequirement();
    // Every socket, the listening one included (the server closes).
    void CloseSockets();
    // A shorter idle deadline before PLAY than the product's 30 s. Set before Start.
    // Also shortens the 30 s a connection has to set up a session.
    void SetIdleDeadlineForTesting(int milliseconds) {
        clientWaiter.SetIdleDeadlineMs(milliseconds);
        lobby.SetRequestPhaseMs(milliseconds);
    }
    // Shorter limits than the product's 20 s of silence after receiver
    // reports and 5 s of refused media. Set before Start; Setup sets them
    // from NUV_TEST_RTCP_SILENCE_MS and NUV_TEST_REFUSED_MEDIA_MS.
    void SetSilenceLimitForTesting(int milliseconds) { rtcp.SetSilenceLimitMs(milliseconds); }
    void SetRefusalLimitForTesting(int milliseconds) { rtcp.SetRefusalLimitMs(milliseconds); }

    // The session loop's view (SessionServer).
    void SetSessionEvents(SessionEventQueue* events) override { sessionEvents = events; }
    bool StartSession() override { return Start() != nullptr; }
    void StopSession() override { Stop(); }

protected:
    void WakeForStop() override { stopWake.Signal(); }

public:
    bool WaitForPlayEvent(uint32_t milliseconds);
    bool WaitForEnd(uint32_t milliseconds) override;
    bool TakePlayRequest() { return playRequested.exchange(false); }
    bool TakePauseRequest() { return pauseRequested.exchange(false); }
    bool IsRunning() const { return running; }

    Tracks GetSetUpTracks() const override {
        return {routes.IsSetUp(RtcpSession::Audio), routes.IsSetUp(RtcpSession::Video)};
    }
    SOCKET GetRtpVideoSocket() const override { return rtpVideoSocket.Get(); }
    SOCKET GetRtpAudioSocket() const override { return rtpAudioSocket.Get(); }
    int32_t GetRtpVideoPort() const { return rtpVideoPort; }
    int32_t GetRtpAudioPort() const { return rtpAudioPort; }
    SocketAddress GetVideoClientAddress() const override;
    SocketAddress GetAudioClientAddress() const override;
    // Where each track's packets and reports go; read after the play event.
    RtpTrackTarget GetVideoTarget() const override;
    RtpTrackTarget GetAudioTarget() const override;
    // How the senders write this session's packets; read after the play event.
    RtpSendOptions GetVideoSendOptions() const override;
    RtpSendOptions GetAudioSendOptions() const override;

    // Receives every interleaved frame ("$", channel, length, payload) of the
    // client connection on the runner's thread; without one they are dropped.
    // Set before Start.
    using InterleavedHandler = std::function<void(uint8_t channel, std::string_view payload)>;
    void SetInterleavedHandler(InterleavedHandler handler) { interleavedHandler = std::move(handler); }

    // The log texts of one RTP socket's steps.
    struct RtpSocketTexts {
        const char* create;
        const char* bind;
        const char* info;
        const char* bound;
    };

private:
    // portInUse: a port already taken fails quietly and sets it, so the
    // caller can pick again.
    ErrorCode OpenRtpSocket(Socket& socket, uint16_t port, std::atomic<int32_t>& boundPort, const RtpSocketTexts& texts,
                            bool* portInUse = nullptr);
    // The session's RTP and RTCP sockets in a family: the profile's pairs.
    ErrorCode OpenRtpSockets(int family);
    // Exact profile: video's RTP socket on p, audio's on p + 1.
    ErrorCode OpenAdjacentRtpSockets();
    ErrorCode OpenListenSocket();
    ErrorCode EnsureListenSocket();
    // Standard profile: an RTP socket on p and its RTCP socket on p + 1.
    ErrorCode OpenRtpPair(Socket& rtp, Socket& rtcp, std::atomic<int32_t>& boundPort, const RtpSocketTexts& texts);
    // False when the session loop must end.
    bool ActOn(RtspRequestResult result);
    void ConfigureClientConnection(SOCKET fd);
    // Accepts one waiting connection into the lobby, or refuses it when the lobby is full.
    ErrorCode AcceptIntoLobby();
    // A connection ready for requests (stream: its TLS, once the handshake is
    // complete; null for plain RTSP) joins the lobby, or is refused when it is full.
    void AdmitToLobby(Socket accepted, const SocketAddress& peer, std::shared_ptr<TlsStream> stream);
    // The connection that set up a session becomes the session's client;
    // the others in the lobby are refused at their next request.
    void TakeSession(RtspLobby::Winner winner);
    // The request engine's facts for a new connection; the standard profile
    // draws its identifier, SSRCs and start points afresh for each.
    RtspRequestProcessor::SessionFacts FactsFor(const RtspConnection::Peer& peer);
    static int64_t NowMsForLog();
    RtspRequestResult HandleMessage(const RtspFramer::Message& message);
    void CloseAfterRefusal();
    void RecordSetUpTrack(const RtspRequestProcessor::Outcome& outcome);
    // Holds the answer to a failed login back while too many fail at once.
    void HoldBack(std::chrono::steady_clock::duration delay);
    void SendResponse(const std::string& response);
    // The connection's I/O, through TLS when it is encrypted: recv()'s and
    // send()'s results (EAGAIN while TLS waits for the socket).
    ssize_t Receive(char* buffer, size_t size);
    bool SendDirect(const std::string& bytes);
    void EndTls();
    // Waits up to kReceiveTimeoutMs for the client's bytes, reading the RTCP
    // that arrives meanwhile; ClientGone when its reports fell silent or its
    // ports refuse the media.
    RtspClientWaiter::Result WaitForClient();
    RtpTrackTarget TargetOf(RtcpSession::Track track) const;
    RtspTrackRoutes::Sockets SocketsOf(RtcpSession::Track track) const;
    void SendGoodbyes();
    void EndSession();
    void Notify(SessionEvent event);
    // The session's sockets; the listening socket lives as long as the runner.
    void CloseSessionSockets();

    std::atomic<int32_t> rtpVideoPort{0};
    std::atomic<int32_t> rtpAudioPort{0};
    mutable std::mutex addressMutex;
    // The client's addresses and channels of each track.
    RtspTrackRoutes routes;
    RtcpSession rtcp;
    bool played = false;
    Socket rtpVideoSocket;
    Socket rtpAudioSocket;
    Socket clientSocket;
    Socket listenSocket;
    Socket rtcpVideoSocket;
    Socket rtcpAudioSocket;
    // The family of the session's RTP and RTCP sockets.
    int rtpFamily = AF_INET;
    std::string clientIp;
    std::string serverIp;
    std::string clientPort;
    std::string serverPort;
    bool clientConnected = false;
    // The session's tracks are set up (both, or those a standard-profile PLAY
    // found): reported once, before the first PLAY releases the controller.
    bool tracksReady = false;
    std::atomic<bool> playRequested{false};
    std::atomic<bool> pauseRequested{false};
    AudioStreamInfo audioInfo{};
    VideoStreamInfo videoInfo{};
    ServerSettings settings;
    SessionStatusMoves* status;
    // Standard profile, one pair per session; guarded by addressMutex.
    std::shared_ptr<RtpTimeline> videoTimeline;
    std::shared_ptr<RtpTimeline> audioTimeline;
    // The session's SSRCs: the streams' own (exact profile) or drawn for the
    // session (standard); guarded by addressMutex.
    uint32_t audioSsrc = 0;
    uint32_t videoSsrc = 0;
    std::unique_ptr<Event> playEvent;
    std::atomic<bool> running{false};
    SessionEventQueue* sessionEvents = nullptr;
    RtspFramer framer;
    // RTSPS only: the handshake of each accepted connection, and the stream
    // of the client's (shared with its media writer).
    std::unique_ptr<RtspTlsHandshaker> tlsHandshaker;
    std::shared_ptr<TlsStream> tls;
    RtspClientWaiter clientWaiter;
    WakeFd stopWake;
    RtspRequestProcessor processor;
    InterleavedHandler interleavedHandler;
    // Failed logins per client address, kept from session to session.
    RtspLoginThrottle throttle;
    RtspExchangeLog exchangeLog;
    RtspExchangeLog::Budget clientBudget;
    // The connections that ask for a session before one holds it.
    RtspLobby lobby{exchangeLog};
};
