// The RTSP server: one thread per session that opens the session's sockets,
// accepts one client and serves its requests. Run, Initialize,
// WaitForConnection and ProcessRequirement run on that thread only.
//
// What it is made of, each a class of its own:
// - RtspListener: the listening socket, the accept, the TLS handshakes and
//   the lobby of connections that ask for the session, with the busy answers;
// - RtspConnection: the client's socket, framer and TLS stream, through
//   which the session's answers go;
// - RtspSession: the request engine of the connection that took the
//   session, without its socket: a message in, its answer and effects out;
// - RtspMediaSockets: the session's RTP and RTCP sockets, in the profile's layout;
// - RtcpSession and RtspClientWaiter: the RTCP monitor, and the wait for the
//   client's next bytes that reads the RTCP meanwhile and refuses newcomers.
// The runner composes them, keeps the thread's loop and makes the status moves.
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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/Threading/Event.h"
#include "Platform/Threading/WakeFd.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/rtp/AudioStreamInfo.h"
#include "StreamServer/rtp/RtpSendOptions.h"
#include "StreamServer/rtp/RtpTimeline.h"
#include "StreamServer/rtp/RtpTrackTarget.h"
#include "StreamServer/rtp/VideoStreamInfo.h"
#include "StreamServer/rtsp/RtcpSession.h"
#include "StreamServer/rtsp/RtspClientWaiter.h"
#include "StreamServer/rtsp/RtspConnection.h"
#include "StreamServer/rtsp/RtspExchangeLog.h"
#include "StreamServer/rtsp/RtspFramer.h"
#include "StreamServer/rtsp/RtspListener.h"
#include "StreamServer/rtsp/RtspLoginThrottle.h"
#include "StreamServer/rtsp/RtspMediaSockets.h"
#include "StreamServer/rtsp/RtspRequestResult.h"
#include "StreamServer/rtsp/RtspSession.h"
#include "StreamServer/rtsp/RtspTrackRoutes.h"
#include "StreamServer/rtsp/ServerSettings.h"
#include "StreamServer/rtsp/SessionEventQueue.h"
#include "StreamServer/rtsp/SessionServer.h"
#include "StreamServer/rtsp/SessionStatusMoves.h"

class RtspServerRunner : public RunnerBase, public SessionServer {
public:
    static constexpr uint16_t kRtspPort = RtspListener::kRtspPort;

    // The status moves the RTSP thread makes (the server's status, above this layer).
    explicit RtspServerRunner(SessionStatusMoves& statusMoves) : status(&statusMoves) {}
    ~RtspServerRunner() override;

    // streamed: the tracks the server has pipelines for (both unless told).
    ErrorCode Setup(const AudioStreamInfo& audio, const VideoStreamInfo& video, const ServerSettings& settings = {},
                    Tracks streamed = {});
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
        listener.SetRequestPhaseMs(milliseconds);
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
    SOCKET GetRtpVideoSocket() const override { return media.RtpVideo(); }
    SOCKET GetRtpAudioSocket() const override { return media.RtpAudio(); }
    int32_t GetRtpVideoPort() const { return media.RtpVideoPort(); }
    int32_t GetRtpAudioPort() const { return media.RtpAudioPort(); }
    SocketAddress GetVideoClientAddress() const override { return routes.RtpAddress(RtcpSession::Video); }
    SocketAddress GetAudioClientAddress() const override { return routes.RtpAddress(RtcpSession::Audio); }
    // Where each track's packets and reports go; read after the play event.
    RtpTrackTarget GetVideoTarget() const override { return TargetOf(RtcpSession::Video); }
    RtpTrackTarget GetAudioTarget() const override { return TargetOf(RtcpSession::Audio); }
    // How the senders write this session's packets; read after the play event.
    RtpSendOptions GetVideoSendOptions() const override;
    RtpSendOptions GetAudioSendOptions() const override;

    // Receives every interleaved frame ("$", channel, length, payload) of the
    // client connection on the runner's thread; without one they are dropped.
    // Set before Start.
    using InterleavedHandler = RtspSession::InterleavedHandler;
    void SetInterleavedHandler(InterleavedHandler handler) { session.SetInterleavedHandler(std::move(handler)); }

private:
    // False when the session loop must end.
    bool ActOn(RtspRequestResult result);
    // What every connection's request engine knows of the server.
    RtspRequestProcessor::SessionFacts ServerFacts();
    // The connection that set up a session becomes the session's client;
    // the others in the lobby are refused at their next request.
    void TakeSession(RtspLobby::Winner winner);
    RtspRequestResult HandleMessage(const RtspFramer::Message& message);
    // Holds the answer to a failed login back while too many fail at once.
    void HoldBack(std::chrono::steady_clock::duration delay);
    // Through the interleaved writer once media shares the connection, else straight on it.
    void SendResponse(const std::string& response);
    // Waits up to kReceiveTimeoutMs for the client's bytes, reading the RTCP
    // that arrives meanwhile; ClientGone when its reports fell silent or its
    // ports refuse the media.
    RtspClientWaiter::Result WaitForClient();
    RtpTrackTarget TargetOf(RtcpSession::Track track) const;
    void SendGoodbyes();
    void EndSession();
    void Notify(SessionEvent event);
    // The session's sockets; the listening socket lives as long as the runner.
    void CloseSessionSockets();

    AudioStreamInfo audioInfo{};
    VideoStreamInfo videoInfo{};
    ServerSettings settings;
    Tracks streamedTracks;
    SessionStatusMoves* status;
    SessionEventQueue* sessionEvents = nullptr;
    WakeFd stopWake;

    // Failed logins per client address, kept from session to session.
    RtspLoginThrottle throttle;
    RtspExchangeLog exchangeLog;
    RtspListener listener{exchangeLog, throttle};
    RtspMediaSockets media;
    // The client's addresses and channels of each track.
    RtspTrackRoutes routes;
    RtcpSession rtcp;
    RtspClientWaiter clientWaiter;
    RtspSession session{routes, rtcp, exchangeLog};
    // The connection that holds the session; none between sessions.
    std::unique_ptr<RtspConnection> client;
    std::string clientIp;

    bool clientConnected = false;
    // The session's tracks are set up (both, or those a standard-profile PLAY
    // found): reported once, before the first PLAY releases the controller.
    bool tracksReady = false;
    bool played = false;
    std::atomic<bool> playRequested{false};
    std::atomic<bool> pauseRequested{false};
    std::unique_ptr<Event> playEvent;
    std::atomic<bool> running{false};

    mutable std::mutex addressMutex;
    // Standard profile, one pair per session; guarded by addressMutex.
    std::shared_ptr<RtpTimeline> videoTimeline;
    std::shared_ptr<RtpTimeline> audioTimeline;
    // The session's SSRCs: the streams' own (exact profile) or drawn for the
    // session (standard); guarded by addressMutex.
    uint32_t audioSsrc = 0;
    uint32_t videoSsrc = 0;
};
