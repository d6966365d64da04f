#include "StreamServer/RtspRequestProcessor.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

#include "Logging/stringf.h"
#include "StreamServer/Base64.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kCSeq = "CSeq:";
// The value starts behind "CSeq:" and one blank.
constexpr size_t kCSeqValueOffset = 6;
constexpr std::string_view kClientPort = "client_port=";
constexpr size_t kMinRequestLength = 5;
constexpr uint32_t kMaxPort = 65535;

// The text from pos to the next "\r\n", or to the end.
std::string_view RestOfLine(std::string_view text, size_t pos) {
    const std::string_view rest = text.substr(pos);
    return rest.substr(0, rest.find(kLineEnd));
}

std::optional<std::string> FindCSeq(std::string_view request) {
    const size_t at = request.find(kCSeq);
    if (at == std::string_view::npos || at + kCSeqValueOffset > request.size()) return std::nullopt;
    const std::string_view value = RestOfLine(request, at + kCSeqValueOffset);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal port after optional leading blanks, up to the first non-digit;
// none when there is no digit or the number is no usable UDP port.
std::optional<uint16_t> ParsePort(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    uint32_t port = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        port = port * 10 + static_cast<uint32_t>(text[i] - '0');
        if (port > kMaxPort) return std::nullopt;
    }
    if (digits == 0 || port == 0) return std::nullopt;
    return static_cast<uint16_t>(port);
}

sockaddr_in MakeAddress(const std::string& ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) address.sin_addr.s_addr = 0;
    return address;
}

std::string Base64Text(const uint8_t* data, int32_t length) {
    // The length comes from the stream's description, so it is bounded before it is used: a
    // negative one becomes 0 and one above kParameterSetCapacity is cut to it. Without this the
    // encoder would be told to read beyond a parameter set's capacity.
    const int32_t bounded = std::clamp<int32_t>(length, 0, kParameterSetCapacity);
    int32_t textLength = 0;
    auto text = Base64Encode(data, bounded, &textLength);
    // A null result from the encoder becomes an empty string, so callers can append it without a
    // check.
    return text ? std::string(text.get(), static_cast<size_t>(textLength)) : std::string();
}

}  // namespace

void RtspRequestProcessor::BeginSession(const SessionFacts& sessionFacts) {
    facts = sessionFacts;
    audioTrackSetUp = false;
    videoTrackSetUp = false;
}

RtspRequestProcessor::Method RtspRequestProcessor::FindMethod(std::string_view request) {
    // The first keyword found anywhere in the text decides, in this order.
    static constexpr std::pair<std::string_view, Method> kKeywords[] = {
        {"OPTIONS", Method::Options}, {"DESCRIBE", Method::Describe}, {"SETUP", Method::Setup},
        {"PLAY", Method::Play},       {"PAUSE", Method::Pause},       {"TEARDOWN", Method::Teardown},
    };
    for (const auto& [keyword, method] : kKeywords) {
        if (request.find(keyword) != std::string_view::npos) return method;
    }
    return Method::None;
}

RtspRequestProcessor::Outcome RtspRequestProcessor::Process(std::string_view received) {
    Outcome outcome;
    received = received.substr(0, received.find('\0'));
    const std::string_view request = received.substr(0, received.find(kHeaderEnd));
    outcome.request = std::string(request);

    const std::optional<std::string> cseq = FindCSeq(request);
    if (request.size() < kMinRequestLength || !cseq) {
        outcome.malformedReason = request.size() < kMinRequestLength ? "request too short" : "no CSeq value";
        outcome.response = BadRequest(nullptr);
        return outcome;
    }
    switch (FindMethod(request)) {
        case Method::Options: outcome.response = OptionsAnswer(*cseq); break;
        case Method::Describe: outcome.response = DescribeAnswer(*cseq); break;
        case Method::Setup:
            if (!AnswerSetup(request, *cseq, outcome)) {
                outcome.malformedReason = "no usable client port";
                outcome.response = BadRequest(&*cseq);
                return outcome;
            }
            break;
        case Method::Play:
            outcome.response = PlayAnswer(*cseq);
            outcome.result = PlayReceived;
            return outcome;
        case Method::Pause:
        case Method::Teardown:
            outcome.response = StatusBlock(*cseq) + "Content-length: 0\r\n\r\n";
            outcome.result = FindMethod(request) == Method::Pause ? PauseReceived : TeardownReceived;
            return outcome;
        case Method::None: break;
    }
    if (audioTrackSetUp && videoTrackSetUp) {
        audioTrackSetUp = false;
        videoTrackSetUp = false;
        outcome.result = TracksSetUp;
    }
    return outcome;
}

// Leaves the head open: callers add their own headers and the empty line that ends it.
std::string RtspRequestProcessor::StatusBlock(const std::string& cseq) {
    return "RTSP/1.0 200 OK\r\nServer: NUV RTSP SERVER\r\nCSeq: " + cseq + "\r\n";
}

std::string RtspRequestProcessor::BadRequest(const std::string* cseq) {
    std::string answer = "RTSP/1.0 400 Bad Request\r\nServer: NUV RTSP SERVER\r\n";
    if (cseq) answer += "CSeq: " + *cseq + "\r\n";
    return answer + "\r\n";
}

std::string RtspRequestProcessor::OptionsAnswer(const std::string& cseq) const {
    return StatusBlock(cseq) + "Content-Length: 44\r\n\r\nPublic: DESCRIBE,SETUP,TEARDOWN,PLAY,PAUSE\r\n";
}

std::string RtspRequestProcessor::DescribeAnswer(const std::string& cseq) const {
    const std::string sdp = Sdp();
    return "RTSP/1.0 200 OK\r\nServer: NUV RTSP SERVER\r\nCseq: " + cseq +
           "\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\nContent-Base: " + facts.serverIp + ":" +
           facts.serverPort + "/\r\nContent-Type: application/sdp\r\n\r\n" + sdp;
}

std::string RtspRequestProcessor::Sdp() const {
    return "v=0\r\no=- 0 0 IN IP4 " + facts.serverIp + "\r\ns=Unnamed\r\ni=N/A\r\nc=IN IP4 " + facts.clientIp +
           "\r\nt=0 0\r\na=recvonly\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/" +
           std::to_string(facts.audioInfo.sampleRate) +
           "\r\na=fmtp:96 streamtype=5; profile-level-id=15; mode=AAC-hbr; config=" +
           stringf("%x", static_cast<unsigned>(facts.audioInfo.audioConfig)) +
           "; SizeLength=13; IndexLength=3; IndexDeltaLength=3; \r\na=control:trackID=0\r\n"
           "m=video 5006 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n" +
           VideoFmtpLine() + "\r\na=control:trackID=1\r\n";
}

std::string RtspRequestProcessor::VideoFmtpLine() const {
    std::string line = "a=fmtp:96 packetization-mode=1; profile-level-id=42c03c;";
    const VideoStreamInfo& video = facts.videoInfo;
    if (video.spsLength <= 0 || video.ppsLength <= 0) return line;
    line.pop_back();
    return line + "; sprop-parameter-sets=" + Base64Text(video.sps, video.spsLength) + "," +
           Base64Text(video.pps, video.ppsLength) + ";";
}

bool RtspRequestProcessor::AnswerSetup(std::string_view request, const std::string& cseq, Outcome& outcome) {
    Track track = Track::None;
    if (request.find("trackID=0") != std::string_view::npos)
        track = Track::Audio;
    else if (request.find("trackID=1") != std::string_view::npos)
        track = Track::Video;
    if (track == Track::None) return true;  // no answer, nothing recorded

    const size_t at = request.find(kClientPort);
    if (at == std::string_view::npos) return false;
    const std::string_view clientPort = RestOfLine(request, at + kClientPort.size());
    const std::optional<uint16_t> rtpPort = ParsePort(clientPort.substr(0, clientPort.find('-')));
    if (!rtpPort) return false;

    const bool audio = track == Track::Audio;
    const std::string serverPort = std::to_string(audio ? facts.rtpAudioPort : facts.rtpVideoPort);
    outcome.response = StatusBlock(cseq) +
                       "Content-Length: 0\r\nTransport: RTP/AVP/UDP;unicast;destination=" + facts.clientIp +
                       ";client_port=" + std::string(clientPort) + ";server_port=" + serverPort + "-" + serverPort +
                       ";ssrc=" + std::to_string(audio ? facts.audioInfo.ssrc : facts.videoInfo.ssrc) +
                       ";mode=play\r\nSession: " + kSessionId + "\r\nCache-Control: no-cache\r\n\r\n";
    outcome.setUpTrack = track;
    outcome.rtpAddress = MakeAddress(facts.clientIp, *rtpPort);
    // RTP port + 1, wrapping like the 16-bit port it is stored in.
    outcome.rtcpAddress = MakeAddress(facts.clientIp, static_cast<uint16_t>(*rtpPort + 1));
    (audio ? audioTrackSetUp : videoTrackSetUp) = true;
    return true;
}

std::string RtspRequestProcessor::PlayAnswer(const std::string& cseq) const {
    const std::string base = "url=rtsp://" + facts.serverIp + ":" + facts.serverPort;
    return StatusBlock(cseq) + "Content-length: 0\r\nRTP-Info: " + base + "/trackID=0;seq=0," + base +
           "/trackID=1;seq=0\r\nSession: " + kSessionId + "\r\n\r\n";
}
