#include "StreamServer/RtpH264Runner.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Threading/Event.h"
#include "StreamServer/MetricsEvaluator.h"
#include "StreamServer/RtpLockedFrame.h"

// Run uses this class's members, so the thread must be finished before they are destroyed.
RtpH264Runner::~RtpH264Runner() {
    Stop();
    WaitForThread(Event::kInfinite);
}

ErrorCode RtpH264Runner::Setup(SOCKET socket, const sockaddr_in& address, uint32_t newSsrc, RingBufferIMFSample* ring,
                               const RtpSendOptions& options) {
    return Setup(UdpTarget(socket, address, options), newSsrc, ring);
}

ErrorCode RtpH264Runner::Setup(const RtpTrackTarget& target, uint32_t newSsrc, RingBufferIMFSample* ring) {
    if (setupDone) {
        NUV_LOG_DEBUG("Setup is already done", "RtpH264Runner::Setup");
        return Success;
    }
    if (target.rtpSocket == INVALID_SOCKET && !target.interleaved) {
        NUV_LOG_ERROR("Socket parameter is invalid", "RtpH264Runner::Setup");
        return VideoStreamerError;
    }
    if (ring == nullptr) {
        NUV_LOG_ERROR("pH264EncodedRingBuffer parameter is null", "RtpH264Runner::Setup");
        return VideoStreamerError;
    }
    Begin(target, newSsrc, ring);
    header = RtpHeader{};
    header.ssrc = ssrc;
    header.payloadType = target.send.payloadType;
    clock = RtpTrackClock(kClockRate);  // each session's timeline starts at its first frame
    packetizer.SetMarkerRule(target.send.markerAtAccessUnitEnd ? RtpH264Packetizer::MarkerRule::AccessUnitEnd
                                                               : RtpH264Packetizer::MarkerRule::EveryNalUnit);
    packetizer.SetSingleNaluLimit(target.send.singleNaluUpToPacketSize ? RtpH264Packetizer::kMaxFittingNaluSize
                                                                       : RtpH264Packetizer::kMaxSingleNaluSize);
    SetSetupDone();
    return Success;
}

void RtpH264Runner::SendSample(IMFSample* sample) {
    const RtpLockedFrame frame(sample, "RtpH264Runner::Run");
    if (!frame.IsLocked()) return;
    if (!clock.IsStarted()) clock.Start(frame.GetSampleTime());
    header.timestamp = clock.ToRtp(frame.GetSampleTime());
    frameHasIdr = false;
    const bool sent = SendH264RtpFrame(frame.GetData(), frame.GetLength(), &header);
    EndFrame();
    MetricsEvaluator::GetInstance()->EndFrame(frame.GetSampleTime(), sent);
}

void RtpH264Runner::EndFrame() {
    // The output's EndFrame stands first in the condition so that it runs even when no callback is
    // set.
    if (output.EndFrame(true, frameHasIdr) && keyFrameRequest) keyFrameRequest();
    // Repeats the steps that gave the packets their timestamps, clock first and then timeline, so
    // that reports match the media.
    output.ReportIfDue([this](int64_t captureTime) {
        const uint32_t media = clock.ToRtp(captureTime);
        return timeline ? timeline->ToRtp(media) : media;
    });
}

bool RtpH264Runner::SendH264RtpFrame(const uint8_t* data, uint32_t length, RtpHeader* header) {
    if (!packetizer.SetFrame(data, length)) {
        NUV_LOG_DEBUG(stringf("NALu not found in encoded frame data; timestamp: %ud", header->timestamp),
                      "RtpH264Runner::SendH264RtpFrame");
        return false;
    }
    // Replaces the media timestamp in the shared header; SendSample writes a fresh one for the
    // next frame. BeginFrame gets the sequence number of the frame's first packet, EndFrame the
    // one after its last.
    if (timeline) header->timestamp = timeline->BeginFrame(header->timestamp, sequenceNumber);
    while (const uint32_t size = packetizer.NextPacket(*header, sequenceNumber, packetBuffer.data())) {
        output.Send(packetBuffer.data(), size, "Failed to send RTP packet", "RtpH264Runner::SendH264RtpFrame");
    }
    if (timeline) timeline->EndFrame(sequenceNumber);
    frameHasIdr = packetizer.SentIdrSlice();
    return true;  // individual send failures are logged, not reported
}
