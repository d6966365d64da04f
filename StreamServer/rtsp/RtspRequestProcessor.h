// The RTSP protocol engine without sockets: reads one complete request (as
// RtspFramer cut it), builds the one answer it gets and says what the request
// changes. Answers carry only values the server parsed and checked. Lives on
// the RTSP server thread (a connection's in the lobby, then the session's); no other
// thread touches it.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Net/SocketAddress.h"
#include "StreamServer/rtp/AudioStreamInfo.h"
#include "StreamServer/rtsp/RtspDigestAuthenticator.h"
#include "StreamServer/rtp/RtpTimeline.h"
#include "StreamServer/rtsp/RtspFramer.h"
#include "StreamServer/rtsp/RtspLoginThrottle.h"
#include "StreamServer/rtsp/RtspRequest.h"
#include "StreamServer/rtsp/RtspRequestResult.h"
#include "StreamServer/rtsp/RtspTransport.h"
#include "StreamServer/rtsp/ServerSettings.h"
#include "StreamServer/rtp/VideoStreamInfo.h"

class RtspRequestProcessor {
public:
    static constexpr const char* kSessionId = "4c7e9a2b6f1d3e8";

    // What the answers need to know of the session.
    struct SessionFacts {
        std::string clientIp;  // dotted decimal or IPv6 text; also the RTP destination
        std::string serverIp;
        std::string serverPort;
        int32_t rtpVideoPort = 0;
        int32_t rtpAudioPort = 0;
        AudioStreamInfo audioInfo{};
        VideoStreamInfo videoInfo{};
        RtspProfile profile = RtspProfile::Exact;
        // Standard profile: where each track's stream starts at PLAY.
        std::shared_ptr<RtpTimeline> audioTimeline;
        std::shared_ptr<RtpTimeline> videoTimeline;
        // Digest authentication of every request but OPTIONS; none: off.
        std::shared_ptr<const DigestCredentials> credentials;
        // Standard profile: this session's identifier, which every request
        // that names a session must name (the exact profile sends kSessionId).
        std::string sessionId;
        // Shared by every connection of the server, which outlives them; none: no throttle.
        RtspLoginThrottle* throttle = nullptr;
        // The connection is encrypted (RTSPS): media may only share it, since
        // UDP would carry in the clear what TLS protects.
        bool secure = false;
        // The tracks the server streams. The standard profile describes and
        // sets up only these; the exact profile names both whatever is streamed.
        bool audioOffered = true;
        bool videoOffered = true;
    };

    enum class Track { None, Audio, Video };

    struct Outcome {
        std::string request;   // the request head that was examined, Authorization values left out
        std::string response;  // bytes to send
        RtspRequestResult result = Handled;
        // The track a SETUP recorded, with the client's RTP and RTCP (RTP + 1) addresses.
        Track setUpTrack = Track::None;
        SocketAddress rtpAddress;
        SocketAddress rtcpAddress;
        // The only address the client's RTCP is taken from over UDP: its
        // second client_port (RTP + 1 when it named one port).
        SocketAddress rtcpSource;
        // Set: the track goes over the RTSP connection on these channels.
        bool interleaved = false;
        uint8_t rtpChannel = 0;
        uint8_t rtcpChannel = 0;
        // Why the request got an error answer; null otherwise.
        const char* refusedReason = nullptr;
        // Set when the request came with credentials that were refused.
        bool authenticationFailed = false;
        // The client's address is locked out: its request was refused unchecked.
        bool refusedWhileLocked = false;
        // This failure locked the client's address out (for the throttle's reasons).
        RtspLoginThrottle::Failure throttled;
    };

    // Starts a session: new facts, no track set up, not playing.
    void BeginSession(const SessionFacts& sessionFacts);
    // message: one whole request, head and body.
    Outcome Process(std::string_view message);
    // The answer to a message the framer refused (too large, unreadable
    // length); its result is ConnectionClosed: the stream cannot be followed.
    Outcome Refuse(const RtspFramer::Message& refused) const;

    const SessionFacts& Facts() const { return facts; }
    bool IsAudioTrackSetUp() const { return audioTrackSetUp; }
    bool IsVideoTrackSetUp() const { return videoTrackSetUp; }

    // "RTSP/1.0 <status>", the Server line, the CSeq line when there is one,
    // extraHeaders (each ending in CRLF) and the empty line.
    static std::string StatusAnswer(const char* status, const std::optional<std::string>& cseq,
                                    const std::string& extraHeaders = "");

private:
    enum class PlayState { Ready, Playing, Paused };

    Outcome Answer(const RtspRequest& request);
    // The 401 answer to a request the authenticator did not accept.
    Outcome Unauthorized(const RtspDigestAuthenticator::Decision& decision, const std::string& cseq) const;
    // Checks the request's credentials; an answer when they do not let it through.
    std::optional<Outcome> Authenticate(const RtspRequest& request);
    bool Standard() const { return facts.profile == RtspProfile::Standard; }
    // The scheme of the URLs the standard profile writes.
    const char* Scheme() const { return facts.secure ? "rtsps://" : "rtsp://"; }
    // PLAY and PAUSE need both tracks in the exact profile; the standard one
    // serves any subset of the tracks, as RFC 2326 lets a client set up.
    bool PlayableTracksReady() const { return Standard() ? audioReady || videoReady : audioReady && videoReady; }
    std::string OptionsAnswer(const std::string& cseq) const;
    std::string DescribeAnswer(const std::string& cseq) const;
    std::string Sdp() const;
    std::string AudioMedia() const;
    std::string VideoMedia() const;
    // A track the standard profile leaves out: the server does not stream it.
    bool Withheld(Track track) const;
    std::string VideoFmtpLine() const;
    void AnswerSetup(const RtspRequest& request, Outcome& outcome);
    // Null when the track may use the transport; else why not (461).
    const char* RefuseTransport(Track track, const RtspTransport& transport) const;
    std::string TransportLine(Track track, const RtspTransport& transport, uint8_t rtpChannel,
                              uint8_t rtcpChannel) const;
    std::string PlayAnswer(const std::string& cseq) const;
    std::string SessionLine() const;
    // Standard profile: the request names a session that is not this one.
    bool NamesAnotherSession(const RtspRequest& request) const;
    std::string RtpInfo() const;
    static std::string StatusBlock(const std::string& cseq);

    SessionFacts facts;
    // Reported pair (cleared when TracksSetUp is returned) and the session's view.
    bool audioTrackSetUp = false;
    bool videoTrackSetUp = false;
    bool audioReady = false;
    bool videoReady = false;
    PlayState playState = PlayState::Ready;
    // The connection's nonce and failure count; present while authentication is on.
    std::optional<RtspDigestAuthenticator> authenticator;
    // Per track, how it was set up: over the connection (and its channels) or UDP.
    struct TrackTransport {
        bool interleaved = false;
        uint8_t rtpChannel = 0;
        uint8_t rtcpChannel = 0;
    };
    TrackTransport audioTransport;
    TrackTransport videoTransport;
};
