/*
 * Feeds one H.264 session from ring to client. Run keeps a single RtpHeader for the whole session:
 * SSRC and payload type are set once, SendSample sets the timestamp for each frame, and the
 * packetizer fills in sequence number and marker for each packet. After the packets of a frame,
 * EndFrame closes it on the output, asks for a key frame if needed and lets a due report go out.
 */
#include "StreamServer/RtpH264Runner.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Threading/Event.h"
#include "StreamServer/MetricsEvaluator.h"
#include "StreamServer/RtpLockedFrame.h"

namespace {

// Short, so a stop is seen soon after the producer has gone quiet.
constexpr uint32_t kRingWaitMs = 100;

}  // namespace

// Run uses this class's members, so the thread must be finished before they are destroyed.
RtpH264Runner::~RtpH264Runner() {
    Stop();
    WaitForThread(Event::kInfinite);
}

ErrorCode RtpH264Runner::Setup(SOCKET socket, const sockaddr_in& address, uint32_t newSsrc, RingBufferIMFSample* ring,
                               const RtpSendOptions& options) {
    RtpTrackTarget target;
    target.rtpSocket = socket;
    target.rtpAddress = address;
    target.send = options;
    return Setup(target, newSsrc, ring);
}

// Arguments are checked before anything is stored, so a refused call leaves the runner as it was.
// With setupDone set, new arguments are ignored and Success is returned.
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
    output.Begin(target, newSsrc);
    ssrc = newSsrc;
    h264EncodedRingBuffer = ring;
    clock = RtpTrackClock(kClockRate);  // each session's timeline starts at its first frame
    payloadType = target.send.payloadType;
    // For a frame of SPS, PPS and a 3000-byte IDR slice, sent as 1 + 1 + 3 packets, EveryNalUnit
    // marks three packets and AccessUnitEnd only the fifth.
    packetizer.SetMarkerRule(target.send.markerAtAccessUnitEnd ? RtpH264Packetizer::MarkerRule::AccessUnitEnd
                                                               : RtpH264Packetizer::MarkerRule::EveryNalUnit);
    timeline = target.send.timeline;
    SetSetupDone();
    return Success;
}

void RtpH264Runner::Run() {
    NUV_LOG_DEBUG("Thread started: RTP H.264", "RtpH264Runner::Run");
    RtpHeader header;
    header.ssrc = ssrc;
    header.payloadType = payloadType;
    MetricsEvaluator* metrics = MetricsEvaluator::GetInstance();
    while (!stopRequested) {
        if (paused) {
            WaitWhilePaused();
            if (!paused) output.ReportAfterNextPacket();  // resumed
            continue;
        }
        bool timedOut = false;
        IMFSample* sample = h264EncodedRingBuffer->AcquireReadBuffer(kRingWaitMs, &timedOut);
        if (sample == nullptr) {
            if (timedOut) {
                NUV_LOG_DEBUG("Timeout while trying to read H.264 encoded frame from ring buffer",
                              "RtpH264Runner::Run");
            }
            continue;
        }
        // Paused during the wait: the frame stays in the ring for after Play.
        if (paused) continue;
        SendSample(sample, header, metrics);
        // The packetizer points into the sample while sending, so the buffer goes back only now,
        // also when the frame could not be locked.
        h264EncodedRingBuffer->ReleaseReadBuffer();
    }
    output.End();
    stopRequested = false;
    setupDone = false;
    NUV_LOG_DEBUG("Thread ended: RTP H.264", "RtpH264Runner::Run");
}

void RtpH264Runner::SendSample(IMFSample* sample, RtpHeader& header, MetricsEvaluator* metrics) {
    const RtpLockedFrame frame(sample, "RtpH264Runner::Run");
    if (!frame.IsLocked()) return;
    if (!clock.IsStarted()) clock.Start(frame.GetSampleTime());
    header.timestamp = clock.ToRtp(frame.GetSampleTime());
    // Cleared first because SendH264RtpFrame returns early on a frame without a start code and
    // would leave the previous frame's value for EndFrame.
    frameHasIdr = false;
    const bool sent = SendH264RtpFrame(frame.GetData(), frame.GetLength(), &header);
    EndFrame();
    // The flag means a start code was found: a frame holding only an AUD or SEI sends no packet
    // and still counts as sent.
    metrics->EndFrame(frame.GetSampleTime(), sent);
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
