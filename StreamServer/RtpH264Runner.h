// Sends the encoded video: takes each Annex B frame from the encoded-video
// ring, packetizes it (RtpH264Packetizer) and sends the datagrams over UDP to
// the client. Lives on its own thread; the owner's thread calls Setup before
// Start and Stop/Pause/Play while it runs. sequenceNumber runs on across
// sessions; Run clears setupDone at its end so the next session sets up anew.
#pragma once

#include <array>
#include <cstdint>

#include "Platform/Net/SocketTypes.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/RtpH264Packetizer.h"
#include "StreamServer/RtpHeader.h"
#include "StreamServer/RtpPacketSender.h"

class MetricsEvaluator;

class RtpH264Runner : public RunnerBase {
public:
    RtpH264Runner() = default;
    ~RtpH264Runner() override;

    // VideoStreamerError for an invalid socket or a null ring.
    ErrorCode Setup(SOCKET socket, const sockaddr_in& clientAddress, uint32_t ssrc, RingBufferIMFSample* ring);
    void Run() override;

    // Sends every slice and parameter set of the frame (header carries the
    // timestamp and SSRC); false when the frame holds no start code.
    bool SendH264RtpFrame(const uint8_t* data, uint32_t length, RtpHeader* header);
    void SendSingleNALu(const uint8_t* nal, uint32_t length, RtpHeader* header);
    void SendFUa(const uint8_t* nal, uint32_t length, RtpHeader* header);

    uint16_t GetSequenceNumber() const { return sequenceNumber; }

private:
    void SendSample(IMFSample* sample, RtpHeader& header, MetricsEvaluator* metrics);

    SOCKET rtpSocket = INVALID_SOCKET;
    sockaddr_in clientAddress{};
    RingBufferIMFSample* h264EncodedRingBuffer = nullptr;
    uint32_t ssrc = 0;
    uint16_t sequenceNumber = 0;
    std::array<uint8_t, RtpH264Packetizer::kPacketBufferSize> packetBuffer{};
    RtpH264Packetizer packetizer;
    RtpPacketSender sender;
};
