// Sends the encoded audio: takes each raw AAC access unit from the
// encoded-audio ring, packetizes it (RtpAacPacketizer, timestamps in the
// sample-rate clock) and sends the packets to the client (RtpTrackOutput: UDP
// or interleaved, with the sender reports). Lives on
// its own thread; the owner's thread calls Setup before Start and
// Stop/Pause/Play while it runs. sequenceNumber runs on across sessions; Run
// clears setupDone at its end so the next session sets up anew.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "Platform/Net/SocketTypes.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/RtpAacPacketizer.h"
#include "StreamServer/RtpTrackClock.h"
#include "StreamServer/RtpTrackOutput.h"
#include "StreamServer/RtpTrackTarget.h"

class RtpAacRunner : public RunnerBase {
public:
    RtpAacRunner() = default;
    ~RtpAacRunner() override;

    // sampleRate: the encoder's output rate, the clock of the RTP timestamps.
    // RtpAudioError for an invalid socket, a null ring or a zero rate.
    // options: the session's payload type and timeline (RtpSendOptions).
    ErrorCode Setup(SOCKET socket, const sockaddr_in& clientAddress, uint32_t ssrc, RingBufferIMFSample* ring,
                    uint32_t sampleRate, const RtpSendOptions& options = {});
    // The same with the session's RTCP and transport: an interleaved target
    // needs no socket.
    ErrorCode Setup(const RtpTrackTarget& target, uint32_t ssrc, RingBufferIMFSample* ring, uint32_t sampleRate);
    void Run() override;

    // Sends one access unit (fragmented when larger than one packet); false
    // when it is empty or too large for the AU-size field.
    bool SendAacRtpFrame(const uint8_t* data, uint32_t length, uint32_t timestamp);

    uint16_t GetSequenceNumber() const { return sequenceNumber; }

private:
    void SendSample(IMFSample* sample);
    // The RTP time of a capture instant as the packets carry it (re-anchored by the timeline).
    uint32_t RtpTime(int64_t captureTime) const;

    RingBufferIMFSample* aacEncodedRingBuffer = nullptr;
    uint32_t ssrc = 0;
    uint16_t sequenceNumber = 0;
    uint32_t sampleRate = 0;
    std::shared_ptr<RtpTimeline> timeline;
    std::array<uint8_t, RtpAacPacketizer::kPacketBufferSize> packetBuffer{};
    RtpAacPacketizer packetizer;
    RtpTrackOutput output;
    RtpTrackClock clock{48000};
};
