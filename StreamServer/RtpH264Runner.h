// Sends the encoded video: takes each Annex B frame from the encoded-video
// ring, packetizes it (RtpH264Packetizer) and sends the packets to the client
// (RtpTrackOutput: UDP or interleaved, with the sender reports). Lives on its own thread; the owner's thread calls
// Setup before Start and Stop/Pause/Play while it runs. sequenceNumber runs on across sessions; Run clears setupDone at
// its end so the next session sets up anew.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Net/SocketTypes.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/RtpH264Packetizer.h"
#include "StreamServer/RtpHeader.h"
#include "StreamServer/RtpSendOptions.h"
#include "StreamServer/RtpTrackClock.h"
#include "StreamServer/RtpTrackOutput.h"
#include "StreamServer/RtpTrackTarget.h"

class MetricsEvaluator;

class RtpH264Runner : public RunnerBase {
public:
    RtpH264Runner() = default;
    ~RtpH264Runner() override;

    static constexpr uint32_t kClockRate = 90000;

    // VideoStreamerError for an invalid socket or a null ring. options: the
    // session's payload type, marker rule and timeline (RtpSendOptions).
    ErrorCode Setup(SOCKET socket, const sockaddr_in& clientAddress, uint32_t ssrc, RingBufferIMFSample* ring,
                    const RtpSendOptions& options = {});
    // The same with the session's RTCP and transport: an interleaved target
    // needs no socket. The target's send options apply.
    ErrorCode Setup(const RtpTrackTarget& target, uint32_t ssrc, RingBufferIMFSample* ring);
    // Called on the sender's thread when a slow connection dropped video and
    // the decoder needs a key frame; set before Start.
    void SetKeyFrameRequest(std::function<void()> request) { keyFrameRequest = std::move(request); }
    void Run() override;

    // Sends every slice and parameter set of the frame with the packetizer's
    // NextPacket (header carries the media timestamp and SSRC; with a
    // timeline the timestamp is re-anchored to it); false when the frame
    // holds no start code.
    bool SendH264RtpFrame(const uint8_t* data, uint32_t length, RtpHeader* header);

    uint16_t GetSequenceNumber() const { return sequenceNumber; }

private:
    void SendSample(IMFSample* sample, RtpHeader& header, MetricsEvaluator* metrics);
    void EndFrame();

    RingBufferIMFSample* h264EncodedRingBuffer = nullptr;
    uint32_t ssrc = 0;
    uint16_t sequenceNumber = 0;
    uint8_t payloadType = RtpSendOptions{}.payloadType;
    std::shared_ptr<RtpTimeline> timeline;
    std::array<uint8_t, RtpH264Packetizer::kPacketBufferSize> packetBuffer{};
    RtpH264Packetizer packetizer;
    RtpTrackOutput output;
    RtpTrackClock clock{kClockRate};
    bool frameHasIdr = false;
    std::function<void()> keyFrameRequest;
};
