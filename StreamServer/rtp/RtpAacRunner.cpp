/*
 * Sends encoded audio as RTP. Setup checks its arguments and prepares the clock and packetizer;
 * after that each sample passes through SendSample, which locks it, lets Admits decide whether it
 * goes out and turns its time into an RTP timestamp. SendAacRtpFrame then writes and sends one
 * packet at a time from a single reused buffer.
 */
#include "StreamServer/rtp/RtpAacRunner.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Threading/Event.h"
#include "StreamServer/rtp/RtpLockedFrame.h"

RtpAacRunner::~RtpAacRunner() {
    // The thread calls the SendSample override and uses the members declared here, so it has to
    // end before they are destroyed; waiting in the base destructor would be too late.
    Stop();
    WaitForThread(Event::kInfinite);
}

ErrorCode RtpAacRunner::Setup(SOCKET socket, const SocketAddress& address, uint32_t newSsrc, RingBufferIMFSample* ring,
                              uint32_t rate, const RtpSendOptions& options) {
    return Setup(RtpTrackTarget::Udp(socket, address, options), newSsrc, ring, rate);
}

ErrorCode RtpAacRunner::Setup(const RtpTrackTarget& target, uint32_t newSsrc, RingBufferIMFSample* ring,
                              uint32_t rate) {
    // A repeated call ignores its new arguments and still returns Success.
    if (setupDone) {
        NUV_LOG_DEBUG("Setup is already done", "RtpAacRunner::Setup");
        return Success;
    }
    if (target.rtpSocket == INVALID_SOCKET && !target.interleaved) {
        NUV_LOG_ERROR("Socket parameter is invalid", "RtpAacRunner::Setup");
        return RtpAudioError;
    }
    if (ring == nullptr) {
        NUV_LOG_ERROR("pAacEncodedRingBuffer parameter is null", "RtpAacRunner::Setup");
        return RtpAudioError;
    }
    if (rate == 0) {
        NUV_LOG_ERROR("Sample rate parameter is 0", "RtpAacRunner::Setup");
        return RtpAudioError;
    }
    Begin(target, newSsrc, ring);
    clock = RtpTrackClock(rate);  // each session's timeline starts at its first frame
    packetizer.SetPayloadType(target.send.payloadType);
    SetSetupDone();
    return Success;
}

void RtpAacRunner::SendSample(IMFSample* sample) {
    const RtpLockedFrame frame(sample, "RtpAacRunner::Run");
    if (!frame.IsLocked()) return;
    // The slack in sample-time units: 2048 samples at 48000 Hz are about 42.7 ms. Multiplying
    // before dividing keeps the integer result exact to one unit.
    const int64_t slack = kResumeSlackSamples * RtpTrackClock::kUnitsPerSecond / clock.GetClockRate();
    if (!Admits(frame.GetSampleTime(), slack, nullptr)) return;
    // Started only after Admits, so a refused unit never becomes the zero point of the timeline.
    if (!clock.IsStarted()) clock.Start(frame.GetSampleTime());
    SendAacRtpFrame(frame.GetData(), frame.GetLength(), clock.ToRtp(frame.GetSampleTime()));
    output.EndFrame(false, false);
    output.ReportIfDue([this](int64_t captureTime) { return RtpTime(captureTime); });
}

// Takes the same two steps as the packets' timestamps, clock then timeline, so that sender reports
// and media agree.
uint32_t RtpAacRunner::RtpTime(int64_t captureTime) const {
    const uint32_t media = clock.ToRtp(captureTime);
    return timeline ? timeline->ToRtp(media) : media;
}

bool RtpAacRunner::SendAacRtpFrame(const uint8_t* data, uint32_t length, uint32_t timestamp) {
    // Checked before the timeline is touched: a rejected unit neither begins a timeline frame nor
    // uses a sequence number.
    if (!packetizer.SetFrame(data, length, timestamp, ssrc)) {
        NUV_LOG_ERROR(stringf("AAC frame of %u bytes dropped: the AU size field holds 1 to %u", length,
                              RtpAacPacketizer::kMaxAccessUnitSize),
                      "RtpAacRunner::SendAacRtpFrame");
        return false;
    }
    // Re-anchored to the announced start point; the frame was found usable above.
    if (timeline) packetizer.SetTimestamp(timeline->BeginFrame(timestamp, sequenceNumber));
    // A 3000-byte unit leaves as 1298, 1298 and 404 payload bytes, in packets of 1314, 1314 and
    // 420. The sequence number advances by reference, so EndFrame below receives the one after the
    // last packet.
    while (const uint32_t size = packetizer.NextPacket(sequenceNumber, packetBuffer.data())) {
        output.Send(packetBuffer.data(), size, "Failed to send RTP packet", "RtpAacRunner::Run");
    }
    if (timeline) timeline->EndFrame(sequenceNumber);
    return true;
}
