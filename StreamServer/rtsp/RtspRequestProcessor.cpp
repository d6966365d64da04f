/*
 * Works out the answer to each RTSP request of a session as text, together with what the caller
 * has to do next; nothing is sent from here. BeginSession has to come first, since it loads the
 * facts and clears the state that the answers rest on. Process parses a message and hands a
 * readable one to Answer, which checks the login, the session name and the playing state before it
 * picks the answer. A successful SETUP stores the track's transport, which the other track's SETUP
 * is checked against and which marks the track for PLAY's RTP-Info. Many answers differ by
 * profile, so a change to one branch should leave the other's bytes alone.
 */
#include "StreamServer/rtsp/RtspRequestProcessor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

#include "Logging/stringf.h"
#include "StreamServer/rtsp/Base64.h"
#include "StreamServer/rtp/H264Utils.h"
#include "StreamServer/rtp/RtpSendOptions.h"
#include "StreamServer/rtsp/RtspTransport.h"

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";
constexpr const char* kOk = "200 OK";
constexpr const char* kBadRequest = "400 Bad Request";
constexpr const char* kUnauthorized = "401 Unauthorized";
constexpr const char* kNotFound = "404 Not Found";
constexpr const char* kTooLarge = "413 Request Entity Too Large";
constexpr const char* kSessionNotFound = "454 Session Not Found";
constexpr const char* kNotValidInState = "455 Method Not Valid in This State";
constexpr const char* kUnsupportedTransport = "461 Unsupported Transport";
constexpr const char* kNotImplemented = "501 Not Implemented";
constexpr const char* kVersionNotSupported = "505 RTSP Version Not Supported";
// Holds its own CRLF, so it can be put between other header lines as it is.
constexpr const char* kStandardPublic =
    "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n";
// VideoMedia and VideoFmtpLine spell the number out in their text, so a change here has to be made
// there too.
constexpr uint8_t kVideoPayloadType = 96;

// The peer's address (IPv4 or IPv6, as the connection came) on port.
SocketAddress MakeAddress(const std::string& ip, uint16_t port) {
    // An ip that cannot be parsed yields the IPv4 wildcard address on the same port.
    return SocketAddress::Parse(ip, port).value_or(SocketAddress::Any(AF_INET, port));
}

std::string Base64Text(const uint8_t* data, int32_t length) {
    // A negative length counts as 0 and one above the capacity is cut to it, which bounds how much
    // of data is read.
    const int32_t bounded = std::clamp<int32_t>(length, 0, kParameterSetCapacity);
    int32_t textLength = 0;
    auto text = Base64Encode(data, bounded, &textLength);
    // No result from the encoder becomes an empty string, so the SDP is still built.
    return text ? std::string(text.get(), static_cast<size_t>(textLength)) : std::string();
}

// The parameter set without its start code, as RFC 6184 sprop-parameter-sets wants it.
std::string BareBase64(const uint8_t* data, int32_t length) {
    const int32_t bounded = std::clamp<int32_t>(length, 0, kParameterSetCapacity);
    // The start code is measured within the bounded length, so the remainder cannot go negative.
    // Of a 20-byte set with a 4-byte start code, the last 16 bytes are encoded.
    const int32_t skip = H264Utils::LeadingStartCodeLength(data, bounded);
    return Base64Text(data + skip, bounded - skip);
}

// The URL's last path segment, e.g. "trackID=1" of rtsp://host:8086/trackID=1.
RtspRequestProcessor::Track TrackOf(const std::string& url) {
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole text is compared. A
    // trailing slash leaves an empty segment and so no track.
    const std::string_view segment = std::string_view(url).substr(url.rfind('/') + 1);
    if (segment == "trackID=0") return RtspRequestProcessor::Track::Audio;
    if (segment == "trackID=1") return RtspRequestProcessor::Track::Video;
    return RtspRequestProcessor::Track::None;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Whether a head line is an Authorization header, blanks around its name allowed.
bool NamesAuthorization(std::string_view line) {
    // The parser refuses a name with blanks around it, but refused requests are logged as well, so
    // such a line has to be recognised here.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    return RtspRequest::NamesEqual(name, "Authorization");
}

// The head as the log may show it: a Digest response is as good as the
// password for a replay and guessing, so Authorization values never get there.
// A head is logged before it is judged, so lines end at any CR or LF here, not
// only at CRLF, and the folded lines of an Authorization value go with it.
std::string WithoutCredentials(std::string_view head) {
    std::string shown;
    std::string_view separator;
    // Stays true across the folded lines that follow an Authorization header, so several of them
    // in a row are dropped.
    bool secret = false;
    for (size_t start = 0;;) {
        // find_first_of gives npos on the last line; the minimum turns that into the end of the
        // head.
        const size_t end = std::min(head.find_first_of("\r\n", start), head.size());
        const std::string_view line = head.substr(start, end - start);
        const bool folded = !line.empty() && IsBlank(line.front());
        // A folded line after any other header is judged and shown like an ordinary line.
        if (!(folded && secret)) {
            secret = NamesAuthorization(line);
            shown += separator;
            // "Authorization: Digest abc" is shown as "Authorization: (not logged)": the name
            // stays, so the log still tells that a login was sent.
            shown += secret ? std::string(line.substr(0, line.find(':'))) + ": (not logged)" : std::string(line);
        }
        if (end == head.size()) return shown;
        // CRLF is taken as one line end, while a lone CR or LF ends a line by itself. The
        // characters found are kept as the separator, so the log shows the line ends as they came.
        const size_t next = head.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
        separator = head.substr(end, next - end);
        start = next;
    }
}

// An address's text as SDP and the Transport header give it: IPv6 without
// its zone, which means nothing to the peer.
std::string WithoutZone(const std::string& ip) { return ip.substr(0, ip.find('%')); }

// SDP's address type of an address's text.
const char* AddressType(const std::string& ip) { return ip.find(':') != std::string::npos ? "IP6" : "IP4"; }

// The number of channels an AAC AudioSpecificConfig names (object type 5
// bits, frequency index 4 bits, channel configuration 4 bits); 0 when it
// leaves them to a program config element.
uint32_t ChannelsOf(uint16_t audioConfig) { return (audioConfig >> 3) & 0x0F; }

}  // namespace

// Forgets everything the previous session set up. The Ready state matters as much as the flags,
// since SETUP is refused in any other.
void RtspRequestProcessor::BeginSession(const SessionFacts& sessionFacts) {
    facts = sessionFacts;
    audioTrackSetUp = videoTrackSetUp = false;
    audioReady = videoReady = false;
    playState = PlayState::Ready;
    // Cleared even when the new session has no credentials; otherwise its requests would be
    // checked against the old ones.
    authenticator.reset();
    if (facts.credentials) authenticator.emplace(facts.credentials);
    audioTransport = videoTransport = TrackTransport{};
}

// extraHeaders must be complete lines, each with its CRLF, because only the closing empty line is
// added. Without a cseq that header is left out, as for a request whose CSeq could not be read.
std::string RtspRequestProcessor::StatusAnswer(const char* status, const std::optional<std::string>& cseq,
                                               const std::string& extraHeaders) {
    std::string answer = std::string("RTSP/1.0 ") + status + "\r\nServer: NUV RTSP SERVER\r\n";
    if (cseq) answer += "CSeq: " + *cseq + "\r\n";
    return answer + extraHeaders + "\r\n";
}

// Answers a message that the framer gave up on, so there is no parsed request to work from.
// Without an acceptable length there is no telling where the next request starts, hence the
// connection is closed.
RtspRequestProcessor::Outcome RtspRequestProcessor::Refuse(const RtspFramer::Message& refused) const {
    Outcome outcome;
    const bool tooLarge = refused.kind == RtspFramer::Kind::TooLarge;
    outcome.refusedReason = tooLarge ? "request too large" : "Content-Length is no decimal number, or two differ";
    outcome.response = StatusAnswer(tooLarge ? kTooLarge : kBadRequest, refused.cseq);
    outcome.result = ConnectionClosed;
    return outcome;
}

RtspRequestProcessor::Outcome RtspRequestProcessor::Process(std::string_view message) {
    const RtspRequest request = RtspRequest::Parse(message);
    Outcome outcome;
    // An unreadable request is refused before any login check and changes no session state.
    if (request.error != RtspRequest::Error::None) {
        outcome.refusedReason = request.errorReason;
        const bool version = request.error == RtspRequest::Error::VersionNotSupported;
        outcome.response = StatusAnswer(version ? kVersionNotSupported : kBadRequest, request.cseq);
    } else {
        outcome = Answer(request);
    }
    // Done for refused requests too. Only the head is kept, so a body never reaches the log.
    outcome.request = WithoutCredentials(message.substr(0, message.find(kHeadEnd)));
    // Tells the caller once that both tracks are there. Clearing the flags keeps the next request
    // from reporting it again, while audioReady and videoReady stay set for PLAY.
    if (audioTrackSetUp && videoTrackSetUp) {
        audioTrackSetUp = videoTrackSetUp = false;
        outcome.result = TracksSetUp;
    }
    return outcome;
}

RtspRequestProcessor::Outcome RtspRequestProcessor::Answer(const RtspRequest& request) {
    Outcome outcome;
    // Process passes on only requests without an error, and those have a CSeq.
    const std::string& cseq = *request.cseq;
    const std::string& method = request.method;
    // OPTIONS is answered without a login. The check comes before those on session and state, so a
    // client that has not logged in learns nothing about either.
    if (authenticator && method != "OPTIONS") {
        if (std::optional<Outcome> refused = Authenticate(request)) return std::move(*refused);
    }
    const bool playOrPause = method == "PLAY" || method == "PAUSE";
    // The order of the branches decides which refusal wins: a wrong session name is answered with
    // 454 even when the method is unknown or out of place.
    if (NamesAnotherSession(request)) {
        outcome.refusedReason = "request for another session";
        outcome.response = StatusAnswer(kSessionNotFound, cseq);
    } else if (playOrPause && !PlayableTracksReady()) {
        outcome.refusedReason =
            Standard() ? "PLAY or PAUSE before any track was set up" : "PLAY or PAUSE before both tracks were set up";
        outcome.response = StatusAnswer(kNotValidInState, cseq);
    } else if (method == "OPTIONS") {
        outcome.response = OptionsAnswer(cseq);
    } else if (method == "DESCRIBE") {
        outcome.response = DescribeAnswer(cseq);
    } else if (method == "SETUP") {
        AnswerSetup(request, outcome);
    } else if (method == "PLAY") {
        // Also resumes after PAUSE. From here on SETUP is refused, until BeginSession resets the
        // state.
        playState = PlayState::Playing;
        outcome.response = PlayAnswer(cseq);
        outcome.result = PlayReceived;
    } else if (method == "PAUSE" || method == "TEARDOWN") {
        // A PAUSE before the first PLAY leaves the state at Ready, so tracks can still be set up.
        // TEARDOWN leaves it alone as well; the caller acts on the result.
        if (method == "PAUSE" && playState == PlayState::Playing) playState = PlayState::Paused;
        outcome.response = StatusBlock(cseq) + "Content-length: 0\r\n\r\n";
        outcome.result = method == "PAUSE" ? PauseReceived : TeardownReceived;
    } else if (method == "GET_PARAMETER" || method == "SET_PARAMETER") {
        // The body is not looked at, so named parameters are neither read nor set. Clients
        // commonly send these as a keep-alive, for which a plain 200 is enough.
        outcome.response = StatusAnswer(kOk, cseq, SessionLine());
    } else {
        outcome.refusedReason = "method not implemented";
        outcome.response = StatusAnswer(kNotImplemented, cseq);
    }
    return outcome;
}

// Returns nothing when the request may go on, otherwise the finished refusal. Without a throttle
// the login check works the same, only without counting per address.
std::optional<RtspRequestProcessor::Outcome> RtspRequestProcessor::Authenticate(const RtspRequest& request) {
    // One reading serves both throttle calls, and the steady clock keeps them independent of
    // changes to the system time.
    const auto now = std::chrono::steady_clock::now();
    if (facts.throttle && facts.throttle->Refuses(facts.clientIp, now)) {
        // Unchecked, and without a challenge: nothing can be tried from this
        // address for now, which clients take as the final refusal; the
        // answer is the same whether the response would have been right.
        Outcome outcome;
        outcome.refusedReason = "address locked out after failed logins";
        outcome.refusedWhileLocked = true;
        outcome.response = StatusAnswer(kUnauthorized, request.cseq);
        outcome.result = ConnectionClosed;
        return outcome;
    }
    // The method and the URL go in because a Digest response is computed over both.
    const auto decision = authenticator->Check(request.method, request.url, request.Header("Authorization"));
    if (decision.verdict == RtspDigestAuthenticator::Verdict::Accepted) {
        if (facts.throttle) facts.throttle->NoteSuccess(facts.clientIp);
        return std::nullopt;
    }
    Outcome outcome = Unauthorized(decision, *request.cseq);
    // Only a Failed verdict counts against the address. A Stale one does not, since an expired
    // nonce says nothing about the password.
    if (facts.throttle && outcome.authenticationFailed) {
        outcome.throttled = facts.throttle->NoteFailure(facts.clientIp, now);
        // The failure that starts the lockout is itself answered without a challenge, replacing
        // the answer built by Unauthorized, so the client does not try again at once.
        if (outcome.throttled.lockedOut) {
            outcome.response = StatusAnswer(kUnauthorized, request.cseq);
            outcome.result = ConnectionClosed;
        }
    }
    return outcome;
}

RtspRequestProcessor::Outcome RtspRequestProcessor::Unauthorized(const RtspDigestAuthenticator::Decision& decision,
                                                                 const std::string& cseq) const {
    Outcome outcome;
    outcome.refusedReason = decision.reason;
    outcome.authenticationFailed = decision.verdict == RtspDigestAuthenticator::Verdict::Failed;
    // Asked after Check has judged this request. This limit is the connection's own; the
    // throttle's counts per client address.
    if (authenticator->ShouldClose()) {
        // No challenge: nothing is left to try on this connection, which
        // clients (GStreamer retries 8 times) take as their final refusal.
        outcome.response = StatusAnswer(kUnauthorized, cseq);
        outcome.result = ConnectionClosed;
        return outcome;
    }
    // Marking the challenge stale lets a client repeat the request with the new nonce without
    // asking its user for the password again.
    const bool stale = decision.verdict == RtspDigestAuthenticator::Verdict::Stale;
    outcome.response = StatusAnswer(kUnauthorized, cseq, authenticator->Challenges(stale));
    return outcome;
}

// Yields a whole line with its CRLF, ready to be joined to other headers.
std::string RtspRequestProcessor::SessionLine() const {
    return std::string("Session: ") + (Standard() ? facts.sessionId : std::string(kSessionId)) + "\r\n";
}

bool RtspRequestProcessor::NamesAnotherSession(const RtspRequest& request) const {
    // The exact profile's identifier is sent, never read.
    if (!Standard()) return false;
    const std::optional<std::string_view> named = request.Header("Session");
    // A request without the header passes, since a client has no identifier before its first SETUP
    // answer.
    if (!named) return false;
    // "Session: id;timeout=60": the identifier is what precedes the parameters.
    std::string_view id = named->substr(0, named->find(';'));
    while (!id.empty() && (id.back() == ' ' || id.back() == '\t')) id.remove_suffix(1);
    // Compared exactly, case included. An empty identifier counts as another session unless the
    // session's own is empty.
    return id != facts.sessionId;
}

// Leaves the header block open: the caller adds its own lines and has to finish with the empty
// line.
std::string RtspRequestProcessor::StatusBlock(const std::string& cseq) {
    return "RTSP/1.0 200 OK\r\nServer: NUV RTSP SERVER\r\nCSeq: " + cseq + "\r\n";
}

std::string RtspRequestProcessor::OptionsAnswer(const std::string& cseq) const {
    if (Standard()) return StatusBlock(cseq) + kStandardPublic + "Content-Length: 0\r\n\r\n";
    // The Public line comes after the empty line here, so it is the body. 44 is its length with
    // the CRLF and has to change together with the text.
    return StatusBlock(cseq) + "Content-Length: 44\r\n\r\nPublic: DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE\r\n";
}

std::string RtspRequestProcessor::DescribeAnswer(const std::string& cseq) const {
    // Built first because its size goes into Content-Length ahead of it.
    const std::string sdp = Sdp();
    // The closing slash lets a client join the SDP's "trackID=0" to the base, giving a URL whose
    // last segment TrackOf recognises.
    const std::string base =
        (Standard() ? Scheme() : "") + SocketAddress::UrlHostOf(facts.serverIp) + ":" + facts.serverPort + "/";
    return "RTSP/1.0 200 OK\r\nServer: NUV RTSP SERVER\r\nCseq: " + cseq +
           "\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\nContent-Base: " + base +
           "\r\nContent-Type: application/sdp\r\n\r\n" + sdp;
}

std::string RtspRequestProcessor::Sdp() const {
    // The exact profile says recvonly for the session; the standard one
    // says sendonly for each medium, the direction the server sends in.
    const std::string sessionDirection = Standard() ? "" : "a=recvonly\r\n";
    // A medium the server does not stream would keep a client waiting for
    // its packets, so the standard profile leaves it out.
    return std::string("v=0\r\no=- 0 0 IN ") + AddressType(facts.serverIp) + " " + WithoutZone(facts.serverIp) +
           "\r\ns=Unnamed\r\ni=N/A\r\nc=IN " + AddressType(facts.clientIp) + " " + WithoutZone(facts.clientIp) +
           "\r\nt=0 0\r\n" + sessionDirection + (Withheld(Track::Audio) ? "" : AudioMedia()) +
           (Withheld(Track::Video) ? "" : VideoMedia());
}

// SDP and SETUP both ask this, so a track left out of the description is refused when set up
// anyway. Outside the standard profile nothing is withheld.
bool RtspRequestProcessor::Withheld(Track track) const {
    return Standard() && !(track == Track::Audio ? facts.audioOffered : facts.videoOffered);
}

std::string RtspRequestProcessor::AudioMedia() const {
    // Both tracks share payload type 96 in the exact profile; clients then
    // read the H.264 fmtp for the audio track too.
    const std::string audioType =
        std::to_string(Standard() ? RtpSendOptions::kStandardAudioPayloadType : kVideoPayloadType);
    const std::string mediaDirection = Standard() ? "a=sendonly\r\n" : "";
    // RFC 4566: an rtpmap without a channel count means one channel.
    const uint32_t channels = ChannelsOf(facts.audioInfo.audioConfig);
    // At 48000 Hz with two channels the rtpmap ends in "48000/2". One channel, or 0 for a count
    // the config does not state, adds nothing, and the exact profile never gives a count.
    const std::string audioChannels = Standard() && channels > 1 ? "/" + std::to_string(channels) : "";
    // The ports in the media lines are not the ones used; those are agreed on in SETUP. The type
    // number appears in three places that have to match for a client to tie rtpmap and fmtp to the
    // medium.
    return "m=audio 5004 RTP/AVP " + audioType + "\r\na=rtpmap:" + audioType + " mpeg4-generic/" +
           std::to_string(facts.audioInfo.sampleRate) + audioChannels + "\r\na=fmtp:" + audioType +
           " streamtype=5; profile-level-id=15; mode=AAC-hbr; config=" +
           stringf("%x", static_cast<unsigned>(facts.audioInfo.audioConfig)) +
           "; SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\na=control:trackID=0\r\n" + mediaDirection;
}

std::string RtspRequestProcessor::VideoMedia() const {
    const std::string mediaDirection = Standard() ? "a=sendonly\r\n" : "";
    // 90000 is the RTP clock rate of H.264, the unit of the rtptime that the PLAY answer gives.
    return "m=video 5006 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" + VideoFmtpLine() + "\r\na=control:trackID=1\r\n" +
           mediaDirection;
}

std::string RtspRequestProcessor::VideoFmtpLine() const {
    const VideoStreamInfo& video = facts.videoInfo;
    // One parameter set without the other is of no use to a decoder, so both are named or neither
    // is.
    const bool haveSets = video.spsLength > 0 && video.ppsLength > 0;
    if (Standard()) {
        std::string line = "a=fmtp:96 packetization-mode=1";
        const std::string profileLevelId =
            H264Utils::ProfileLevelId(video.sps, std::min(video.spsLength, kParameterSetCapacity));
        // Left out when no profile could be read from the SPS, so that the line carries no empty
        // parameter.
        if (!profileLevelId.empty()) line += "; profile-level-id=" + profileLevelId;
        if (!haveSets) return line;
        return line + "; sprop-parameter-sets=" + BareBase64(video.sps, video.spsLength) + "," +
               BareBase64(video.pps, video.ppsLength);
    }
    // The exact profile states a fixed level, whatever the SPS says. It also encodes the sets as
    // stored, start code included, and ends the line with a semicolon, which the standard branch
    // does not.
    const std::string line = "a=fmtp:96 packetization-mode=1; profile-level-id=42c03c";
    if (!haveSets) return line + ";";
    return line + "; sprop-parameter-sets=" + Base64Text(video.sps, video.spsLength) + "," +
           Base64Text(video.pps, video.ppsLength) + ";";
}

// Checks run from track to state to transport, and each refusal returns before anything is stored.
// A failed SETUP therefore leaves an earlier one of the same track in force.
void RtspRequestProcessor::AnswerSetup(const RtspRequest& request, Outcome& outcome) {
    const std::string& cseq = *request.cseq;
    const Track track = TrackOf(request.url);
    if (track == Track::None || Withheld(track)) {
        outcome.refusedReason =
            track == Track::None ? "SETUP of an unknown track" : "SETUP of a track the server does not stream";
        outcome.response = StatusAnswer(kNotFound, cseq);
        return;
    }
    if (playState != PlayState::Ready) {
        outcome.refusedReason = "SETUP while streaming or paused";
        outcome.response = StatusAnswer(kNotValidInState, cseq);
        return;
    }
    const RtspTransport transport = RtspTransport::Parse(request.Header("Transport"));
    // An unreadable transport is the client's mistake and gets 400; one that is readable but not
    // offered gets 461, after which a client may try another.
    if (transport.status != RtspTransport::Status::Usable) {
        const bool malformed = transport.status == RtspTransport::Status::Malformed;
        outcome.refusedReason = malformed ? "no usable client port" : "transport not served";
        outcome.response = StatusAnswer(malformed ? kBadRequest : kUnsupportedTransport, cseq);
        return;
    }
    if (const char* refused = RefuseTransport(track, transport)) {
        outcome.refusedReason = refused;
        outcome.response = StatusAnswer(kUnsupportedTransport, cseq);
        return;
    }
    const bool audio = track == Track::Audio;
    // Channels the client left to the server: audio 0-1, video 2-3.
    const uint8_t rtpChannel = transport.rtpChannel.value_or(audio ? 0 : 2);
    // The parsed RTCP channel is used only when the client named channels; otherwise it is the one
    // after the default, so video gets 2 and 3.
    const uint8_t rtcpChannel = transport.rtpChannel ? transport.rtcpChannel : static_cast<uint8_t>(rtpChannel + 1);
    outcome.response = StatusBlock(cseq) + "Content-Length: 0\r\n" +
                       TransportLine(track, transport, rtpChannel, rtcpChannel) + SessionLine() +
                       "Cache-Control: no-cache\r\n\r\n";
    // The caller learns of the new route through these fields. Channels are filled in for
    // interleaved transport and addresses for UDP, so interleaved has to be looked at first.
    outcome.setUpTrack = track;
    outcome.interleaved = transport.interleaved;
    if (transport.interleaved) {
        outcome.rtpChannel = rtpChannel;
        outcome.rtcpChannel = rtcpChannel;
    } else {
        outcome.rtpAddress = MakeAddress(facts.clientIp, transport.rtpPort);
        // RTP port + 1, wrapping like the 16-bit port it is stored in.
        outcome.rtcpAddress = MakeAddress(facts.clientIp, static_cast<uint16_t>(transport.rtpPort + 1));
        // For client ports 5000-5003 rtcpAddress has port 5001 and rtcpSource 5003. With a single
        // client port the two are the same.
        outcome.rtcpSource =
            transport.rtcpPort ? MakeAddress(facts.clientIp, *transport.rtcpPort) : outcome.rtcpAddress;
    }
    (audio ? audioTransport : videoTransport) = TrackTransport{transport.interleaved, rtpChannel, rtcpChannel};
    (audio ? audioTrackSetUp : videoTrackSetUp) = true;
    (audio ? audioReady : videoReady) = true;
}

// Returns the reason for the log, or null when the transport fits. It changes nothing, so it can
// run before the SETUP is stored.
const char* RtspRequestProcessor::RefuseTransport(Track track, const RtspTransport& transport) const {
    if (facts.secure && !transport.interleaved) return "UDP asked on an encrypted connection";
    const bool audio = track == Track::Audio;
    // Before the other track is set up there is nothing to clash with. A repeated SETUP is not
    // compared with its own track's earlier transport, so a client may change it.
    if (!(audio ? videoReady : audioReady)) return nullptr;
    const TrackTransport& other = audio ? videoTransport : audioTransport;
    if (other.interleaved != transport.interleaved) return "one track over UDP and the other over TCP";
    // With the other track on 0-1, a request for 1-2 is refused, because its RTP channel 1 is the
    // other's RTCP channel. Data of two tracks on one channel could not be told apart.
    if (transport.interleaved && transport.rtpChannel &&
        (*transport.rtpChannel == other.rtpChannel || *transport.rtpChannel == other.rtcpChannel ||
         transport.rtcpChannel == other.rtpChannel || transport.rtcpChannel == other.rtcpChannel)) {
        return "interleaved channels taken by the other track";
    }
    return nullptr;
}

std::string RtspRequestProcessor::TransportLine(Track track, const RtspTransport& transport, uint8_t rtpChannel,
                                                uint8_t rtcpChannel) const {
    const bool audio = track == Track::Audio;
    const uint32_t ssrc = audio ? facts.audioInfo.ssrc : facts.videoInfo.ssrc;
    // An ssrc of 255 is written as 000000FF in the standard profile and as 255 in the exact one.
    const std::string ssrcText = Standard() ? stringf("%08X", ssrc) : std::to_string(ssrc);
    if (transport.interleaved) {
        return "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(rtpChannel) + "-" +
               std::to_string(rtcpChannel) + ";ssrc=" + ssrcText + ";mode=play\r\n";
    }
    const int32_t serverRtp = audio ? facts.rtpAudioPort : facts.rtpVideoPort;
    // The exact profile names the RTP port twice; the standard one its RTCP port p + 1.
    const int32_t serverRtcp = Standard() ? serverRtp + 1 : serverRtp;
    std::string clientPorts = std::to_string(transport.rtpPort);
    // The answer repeats the client's ports as it named them: a single port stays single.
    if (transport.rtcpPort) clientPorts += "-" + std::to_string(*transport.rtcpPort);
    return "Transport: RTP/AVP/UDP;unicast;destination=" + WithoutZone(facts.clientIp) + ";client_port=" + clientPorts +
           ";server_port=" + std::to_string(serverRtp) + "-" + std::to_string(serverRtcp) + ";ssrc=" + ssrcText +
           ";mode=play\r\n";
}

// The RTP-Info is worked out anew for each PLAY, so one after a pause announces where the stream
// stands then.
std::string RtspRequestProcessor::PlayAnswer(const std::string& cseq) const {
    return StatusBlock(cseq) + "Content-length: 0\r\nRTP-Info: " + RtpInfo() + "\r\n" + SessionLine() + "\r\n";
}

std::string RtspRequestProcessor::RtpInfo() const {
    const std::string base = "url=" + std::string(Standard() ? Scheme() : "rtsp://") +
                             SocketAddress::UrlHostOf(facts.serverIp) + ":" + facts.serverPort;
    // The exact profile names both tracks with sequence number 0 and no rtptime, without asking
    // the timelines.
    if (!Standard()) return base + "/trackID=0;seq=0," + base + "/trackID=1;seq=0";
    // Only the tracks that were set up are streamed, so only they are named.
    const auto point = [&base](const char* track, const std::shared_ptr<RtpTimeline>& timeline) {
        // A track without a timeline is announced with the default start point instead of failing
        // the PLAY.
        const RtpStartPoint start = timeline ? timeline->Announce() : RtpStartPoint{};
        return base + track + ";seq=" + std::to_string(start.sequenceNumber) +
               ";rtptime=" + std::to_string(start.timestamp);
    };
    // Goes by the ready flags, because Process clears the set-up flags once both tracks are there.
    std::string info = audioReady ? point("/trackID=0", facts.audioTimeline) : "";
    // The comma is added only after an audio entry, so video alone does not start with one.
    if (videoReady) info += (info.empty() ? "" : ",") + point("/trackID=1", facts.videoTimeline);
    return info;
}
