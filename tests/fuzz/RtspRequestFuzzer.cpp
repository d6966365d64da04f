// Feeds arbitrary receives to the RTSP request engine, one session per input:
// the input is cut into receives of at most 1023 bytes, as the runner reads them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "StreamServer/RtspRequestProcessor.h"

namespace {

constexpr size_t kMaxReceive = 1023;

RtspRequestProcessor::SessionFacts Facts() {
    RtspRequestProcessor::SessionFacts facts;
    facts.clientIp = "192.168.1.20";
    facts.serverIp = "192.168.1.10";
    facts.serverPort = "8086";
    facts.rtpVideoPort = 50000;
    facts.rtpAudioPort = 50001;
    facts.audioInfo = {1, 48000, 0x1190};
    facts.videoInfo.ssrc = 2;
    const uint8_t sps[] = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F};
    std::memcpy(facts.videoInfo.sps, sps, sizeof sps);
    std::memcpy(facts.videoInfo.pps, sps, sizeof sps);
    facts.videoInfo.spsLength = sizeof sps;
    facts.videoInfo.ppsLength = sizeof sps;
    return facts;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RtspRequestProcessor::SessionFacts facts = Facts();
    RtspRequestProcessor processor;
    processor.BeginSession(facts);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (size_t at = 0; at < input.size(); at += kMaxReceive) {
        const auto outcome = processor.Process(input.substr(at, kMaxReceive));
        Check(outcome.response.empty() || outcome.response.rfind("RTSP/1.0 ", 0) == 0);
        Check(outcome.response.empty() || outcome.response.find("\r\n\r\n") != std::string::npos);
        Check(outcome.request.size() <= kMaxReceive);
        const bool badRequest = outcome.malformedReason != nullptr;
        Check(badRequest == (outcome.response.rfind("RTSP/1.0 400 ", 0) == 0));
        Check(!badRequest || (outcome.result == Handled && outcome.setUpTrack == RtspRequestProcessor::Track::None));
        if (outcome.result == TracksSetUp) Check(!processor.IsAudioTrackSetUp() && !processor.IsVideoTrackSetUp());
        if (outcome.setUpTrack != RtspRequestProcessor::Track::None) Check(outcome.rtpAddress.sin_port != 0);
    }
    return 0;
}
