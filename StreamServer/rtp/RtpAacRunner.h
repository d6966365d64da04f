// Sends the encoded audio: takes each raw AAC access unit from the
// encoded-audio ring, packetizes it (RtpAacPacketizer, timestamps in the
// sample-rate clock) and sends the packets to the client (RtpTrackOutput: UDP
// or interleaved, with the sender reports), in the loop of RtpRingSender,
// which says which thread calls what.
#pragma once

#include <array>
#include <cstdint>

#include "StreamServer/rtp/RtpAacPacketizer.h"
#include "StreamServer/rtp/RtpRingSender.h"
#include "StreamServer/rtp/RtpTrackClock.h"

class RtpAacRunner : public RtpRingSender {
public:
    RtpAacRunner() : RtpRingSender("AAC", "RtpAacRunner::Run") {}
    ~RtpAacRunner() override;

    // sampleRate: the encoder's output rate, the clock of the RTP timestamps.
    // RtpAudioError for an invalid socket, a null ring or a zero rate.
    // options: the session's payload type and timeline (RtpSendOptions).
    ErrorCode Setup(SOCKET socket, const SocketAddress& clientAddress, uint32_t ssrc, RingBufferIMFSample* ring,
                    uint32_t sampleRate, const RtpSendOptions& options = {});
    // The same with the session's RTCP and transport: an interleaved target
    // needs no socket.
    ErrorCode Setup(const RtpTrackTarget& target, uint32_t ssrc, RingBufferIMFSample* ring, uint32_t sampleRate);

    // Sends one access unit (fragmented when larger than one packet); false
    // when it is empty or too large for the AU-size field.
    bool SendAacRtpFrame(const uint8_t* data, uint32_t length, uint32_t timestamp);

private:
    void SendSample(IMFSample* sample) override;
    // The RTP time of a capture instant as the packets carry it (re-anchored by the timeline).
    uint32_t RtpTime(int64_t captureTime) const;

    // How much earlier than a resume a unit may be stamped and still be sent:
    // the first unit after the encoder restarted is stamped one frame (its
    // priming) before its first sample; one more frame of slack.
    static constexpr int64_t kResumeSlackSamples = int64_t{2} * 1024;

    std::array<uint8_t, RtpAacPacketizer::kPacketBufferSize> packetBuffer{};
    RtpAacPacketizer packetizer;
    RtpTrackClock clock{48000};
};
