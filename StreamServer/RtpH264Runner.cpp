#include "StreamServer/RtpH264Runner.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Threading/Event.h"
#include "StreamServer/MetricsEvaluator.h"
#include "StreamServer/RtpLockedFrame.h"

namespace {

// Short, so a stop is seen soon after the producer has gone quiet.
constexpr uint32_t kRingWaitMs = 100;
constexpr uint8_t kIdrSlice = 5;

}  // namespace

RtpH264Runner::~RtpH264Runner() {
    Stop();
    WaitForThread(Event::kInfinite);
}

ErrorCode RtpH264Runner::Setup(SOCKET socket, const sockaddr_in& address, uint32_t newSsrc,
                               RingBufferIMFSample* ring) {
    RtpTrackTarget target;
    target.rtpSocket = socket;
    target.rtpAddress = address;
    return Setup(target, newSsrc, ring);
}

ErrorCode RtpH264Runner::Setup(const RtpTrackTarget& target, uint32_t newSsrc, RingBufferIMFSample* ring) {
    if (setupDone) {
        PlogHelper::LogDebug("Setup is already done", "RtpH264Runner::Setup", __FILE__, __LINE__);
        return Success;
    }
    if (target.rtpSocket == INVALID_SOCKET && !target.interleaved) {
        PlogHelper::LogError("Socket parameter is invalid", "RtpH264Runner::Setup", __FILE__, __LINE__);
        return VideoStreamerError;
    }
    if (ring == nullptr) {
        PlogHelper::LogError("pH264EncodedRingBuffer parameter is null", "RtpH264Runner::Setup", __FILE__, __LINE__);
        return VideoStreamerError;
    }
    output.Begin(target, newSsrc);
    ssrc = newSsrc;
    h264EncodedRingBuffer = ring;
    clock = RtpTrackClock(kClockRate);  // each session's timeline starts at its first frame
    SetSetupDone();
    return Success;
}

void RtpH264Runner::Run() {
    PlogHelper::LogDebug("Thread started: RTP H.264", "RtpH264Runner::Run", __FILE__, __LINE__);
    RtpHeader header;
    header.ssrc = ssrc;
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
                PlogHelper::LogDebug("Timeout while trying to read H.264 encoded frame from ring buffer",
                                     "RtpH264Runner::Run", __FILE__, __LINE__);
            }
            continue;
        }
        // Paused during the wait: the frame stays in the ring for after Play.
        if (paused) continue;
        SendSample(sample, header, metrics);
        h264EncodedRingBuffer->ReleaseReadBuffer();
    }
    output.End();
    stopRequested = false;
    setupDone = false;
    PlogHelper::LogDebug("Thread ended: RTP H.264", "RtpH264Runner::Run", __FILE__, __LINE__);
}

void RtpH264Runner::SendSample(IMFSample* sample, RtpHeader& header, MetricsEvaluator* metrics) {
    const RtpLockedFrame frame(sample, "RtpH264Runner::Run");
    if (!frame.IsLocked()) return;
    if (!clock.IsStarted()) clock.Start(frame.GetSampleTime());
    header.timestamp = clock.ToRtp(frame.GetSampleTime());
    frameHasIdr = false;
    const bool sent = SendH264RtpFrame(frame.GetData(), frame.GetLength(), &header);
    EndFrame();
    metrics->EndFrame(frame.GetSampleTime(), sent);
}

void RtpH264Runner::EndFrame() {
    if (output.EndFrame(true, frameHasIdr) && keyFrameRequest) keyFrameRequest();
    output.ReportIfDue([this](int64_t captureTime) { return clock.ToRtp(captureTime); });
}

bool RtpH264Runner::SendH264RtpFrame(const uint8_t* data, uint32_t length, RtpHeader* header) {
    if (!packetizer.SetFrame(data, length)) {
        PlogHelper::LogDebug(stringf("NALu not found in encoded frame data; timestamp: %ud", header->timestamp),
                             "RtpH264Runner::SendH264RtpFrame", __FILE__, __LINE__);
        return false;
    }
    const uint8_t* nal = nullptr;
    uint32_t nalLength = 0;
    while (packetizer.NextNalUnit(&nal, &nalLength)) {
        if (!RtpH264Packetizer::IsSentType(nal[0])) continue;
        if ((nal[0] & 0x1F) == kIdrSlice) frameHasIdr = true;
        if (nalLength <= RtpH264Packetizer::kMaxSingleNaluSize) {
            SendSingleNALu(nal, nalLength, header);
        } else {
            SendFUa(nal, nalLength, header);
        }
    }
    return true;  // individual send failures are logged, not reported
}

void RtpH264Runner::SendSingleNALu(const uint8_t* nal, uint32_t length, RtpHeader* header) {
    if (nal == nullptr || length == 0) return;
    if (length > RtpH264Packetizer::kMaxSingleNaluSize) {  // would not fit the packet buffer
        SendFUa(nal, length, header);
        return;
    }
    const uint32_t size = RtpH264Packetizer::WriteSingleNalu(nal, length, *header, sequenceNumber, packetBuffer.data());
    output.Send(packetBuffer.data(), size, "Failed to send RTP packet (small)", "RtpH264Runner::SendSingleNALu");
}

void RtpH264Runner::SendFUa(const uint8_t* nal, uint32_t length, RtpHeader* header) {
    if (nal == nullptr) return;
    for (uint32_t offset = 1; offset < length;) {
        const uint32_t size =
            RtpH264Packetizer::WriteFuaFragment(nal, length, offset, *header, sequenceNumber, packetBuffer.data());
        output.Send(packetBuffer.data(), size, "Failed to send RTP packet", "RtpH264Runner::SendFUa");
        offset += size - RtpH264Packetizer::kFuaHeaderSize;
    }
}
