// Sends the encoded video: takes each Annex B frame from the encoded-video
// ring, packetizes it (RtpH264Packetizer) and sends the packets to the client
// (RtpTrackOutput: UDP or interleaved, with the sender reports), over UDP
// spread out by RtpPacer, in the loop of RtpRingSender, which says which
// thread calls what.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "StreamServer/rtp/RtpH264Packetizer.h"
#include "StreamServer/rtp/RtpHeader.h"
#include "StreamServer/rtp/RtpPacer.h"
#include "StreamServer/rtp/RtpRingSender.h"
#include "StreamServer/rtp/RtpTrackClock.h"

class RtpH264Runner : public RtpRingSender {
public:
    RtpH264Runner() : RtpRingSender("H.264", "RtpH264Runner::Run") {}
    ~RtpH264Runner() override;

    static constexpr uint32_t kClockRate = 90000;

    // VideoStreamerError for an invalid socket or a null ring. options: the
    // session's payload type, marker rule and timeline (RtpSendOptions).
    ErrorCode Setup(SOCKET socket, const SocketAddress& clientAddress, uint32_t ssrc, RingBufferIMFSample* ring,
                    const RtpSendOptions& options = {});
    // The same with the session's RTCP and transport: an interleaved target
    // needs no socket. The target's send options apply.
    ErrorCode Setup(const RtpTrackTarget& target, uint32_t ssrc, RingBufferIMFSample* ring);
    // Called when the decoder needs a key frame: on the sender's thread when
    // a slow connection dropped video or frames from before a resume were
    // dropped, on the owner's at the resume; set before Start.
    void SetKeyFrameRequest(std::function<void()> request) { keyFrameRequest = std::move(request); }
    // Called on the sender thread after each frame with its sample time and
    // whether all of it went out; the streamer hands it to the metrics, which
    // live above this layer.
    void SetFrameSentObserver(std::function<void(int64_t sampleTime, bool sent)> observer) {
        frameSentObserver = std::move(observer);
    }

    // Sends every slice and parameter set of the frame with the packetizer's
    // NextPacket (header carries the media timestamp and SSRC; with a
    // timeline the timestamp is re-anchored to it); false when the frame
    // holds no start code.
    bool SendH264RtpFrame(const uint8_t* data, uint32_t length, RtpHeader* header);

private:
    void SendSample(IMFSample* sample) override;
    // The resumed stream starts at a key frame; the encoder is asked for one now.
    void OnResume() override;
    void EndFrame();
    void NoteFrameInterval(int64_t sampleTime);
    // Sends the frame's packets (packets, packetSizes) at the pacer's pace.
    void SendPaced();

    RtpHeader header;  // the session's SSRC and payload type
    // The frame's packets, one per kPacketBufferSize bytes, written before any is sent.
    std::vector<uint8_t> packets;
    std::vector<uint32_t> packetSizes;
    RtpPacer pacer;
    int64_t previousSampleTime = -1;
    int64_t frameIntervalNs = RtpPacer::kDefaultFrameIntervalNs;
    RtpH264Packetizer packetizer;
    RtpTrackClock clock{kClockRate};
    bool frameHasIdr = false;
    std::function<void()> keyFrameRequest;
    std::function<void(int64_t, bool)> frameSentObserver;
};
