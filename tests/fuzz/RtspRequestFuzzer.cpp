// Feeds an arbitrary byte stream to the RTSP framer and request engine, one
// session per input, cut into receives of random sizes (seeded by a hash of
// the input, so seed files stay plain requests), as the runner reads them. Checks: the same messages come out
// however the stream is cut, every complete request gets exactly one answer,
// answers are well formed and carry no header the server does not write, and
// the framer's buffer stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "StreamServer/rtsp/RtspFramer.h"
#include "StreamServer/rtsp/RtspRequestProcessor.h"

namespace {

constexpr size_t kMaxReceive = 4096;

RtspRequestProcessor::SessionFacts Facts(RtspProfile profile) {
    RtspRequestProcessor::SessionFacts facts;
    facts.clientIp = "192.168.1.20";
    facts.serverIp = "192.168.1.10";
    facts.serverPort = "8086";
    facts.rtpVideoPort = 50000;
    facts.rtpAudioPort = 50002;
    facts.audioInfo = {1, 48000, 0x1190};
    facts.videoInfo.ssrc = 2;
    facts.profile = profile;
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F};
    std::memcpy(facts.videoInfo.sps, sps, sizeof sps);
    std::memcpy(facts.videoInfo.pps, sps, sizeof sps);
    facts.videoInfo.spsLength = sizeof sps;
    facts.videoInfo.ppsLength = sizeof sps;
    if (profile == RtspProfile::Standard) {
        facts.audioTimeline = std::make_shared<RtpTimeline>(48000, RtpStartPoint{1, 2});
        facts.videoTimeline = std::make_shared<RtpTimeline>(90000, RtpStartPoint{3, 4});
        // The session the corpus's requests name.
        facts.sessionId = "4c7e9a2b6f1d3e8";
    }
    return facts;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

struct Framed {
    RtspFramer::Kind kind;
    std::string bytes;
};

std::vector<Framed> Frame(std::string_view stream, const std::vector<size_t>& cuts) {
    RtspFramer framer;
    std::vector<Framed> out;
    size_t at = 0;
    for (const size_t size : cuts) {
        framer.Append(stream.substr(at, size));
        at += size;
        while (auto message = framer.Next()) {
            out.push_back(
                {message->kind, message->kind == RtspFramer::Kind::Interleaved ? message->payload : message->text});
            // After a refusal the stream cannot be followed: the runner closes the connection.
            const bool refused =
                message->kind == RtspFramer::Kind::TooLarge || message->kind == RtspFramer::Kind::BadLength;
            if (refused) return out;
        }
        Check(framer.Buffered() <= RtspFramer::kMaxHeadSize + RtspFramer::kMaxBodySize + kMaxReceive);
    }
    return out;
}

bool IsServerHeader(std::string_view name) {
    static constexpr std::string_view kNames[] = {"Server",         "CSeq",          "Cseq",         "Content-Length",
                                                  "Content-length", "Content-Base",  "Content-Type", "Transport",
                                                  "Session",        "Cache-Control", "RTP-Info",     "Public"};
    for (const std::string_view known : kNames) {
        if (name == known) return true;
    }
    return false;
}

// Status line, then only headers the server writes, then the empty line.
void CheckAnswer(const std::string& response) {
    Check(response.rfind("RTSP/1.0 ", 0) == 0);
    const size_t headEnd = response.find("\r\n\r\n");
    Check(headEnd != std::string::npos);
    size_t at = response.find("\r\n") + 2;
    while (at < headEnd + 2) {
        const size_t end = response.find("\r\n", at);
        const std::string_view line(response.data() + at, end - at);
        Check(line.find('\n') == std::string_view::npos && line.find('\r') == std::string_view::npos);
        Check(IsServerHeader(line.substr(0, line.find(':'))));
        at = end + 2;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t seed = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    const std::string_view stream(reinterpret_cast<const char*>(data), size);
    std::mt19937 random(seed);
    std::vector<size_t> cuts;
    for (size_t left = stream.size(); left > 0;) {
        const size_t piece = std::min<size_t>(left, 1 + random() % (seed & 1 ? 16 : kMaxReceive));
        cuts.push_back(piece);
        left -= piece;
    }
    const std::vector<Framed> split = Frame(stream, cuts);
    const std::vector<Framed> whole = Frame(stream, {stream.size()});
    Check(split.size() == whole.size());
    for (size_t i = 0; i < split.size(); ++i) Check(split[i].kind == whole[i].kind && split[i].bytes == whole[i].bytes);

    static const RtspRequestProcessor::SessionFacts exact = Facts(RtspProfile::Exact);
    RtspRequestProcessor processor;
    processor.BeginSession(seed & 2 ? Facts(RtspProfile::Standard) : exact);
    for (const Framed& message : split) {
        if (message.kind == RtspFramer::Kind::Interleaved) continue;
        RtspFramer::Message refused;
        refused.kind = message.kind;
        const auto outcome =
            message.kind == RtspFramer::Kind::Request ? processor.Process(message.bytes) : processor.Refuse(refused);
        CheckAnswer(outcome.response);  // one answer per complete request
        const bool refusedAnswer = outcome.response.rfind("RTSP/1.0 200 ", 0) != 0;
        Check(refusedAnswer == (outcome.refusedReason != nullptr));
        Check(!refusedAnswer || outcome.setUpTrack == RtspRequestProcessor::Track::None);
        if (outcome.result == TracksSetUp) Check(!processor.IsAudioTrackSetUp() && !processor.IsVideoTrackSetUp());
        // A UDP track needs the client's port; an interleaved one two distinct channels.
        if (outcome.setUpTrack != RtspRequestProcessor::Track::None && !outcome.interleaved)
            Check(outcome.rtpAddress.Port() != 0);
        if (outcome.interleaved) Check(outcome.rtpChannel != outcome.rtcpChannel);
    }
    return 0;
}
