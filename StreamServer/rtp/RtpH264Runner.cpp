/*
 * Turns encoded video frames into RTP packets and, over UDP, spreads them out in time. SendSample
 * admits and timestamps a frame, then SendH264RtpFrame writes all its packets into packets and
 * packetSizes before SendPaced sends the first. EndFrame closes the frame on the output and lets a
 * due report go out. The key frame callback runs on a resume, on a refused frame and when the
 * output's EndFrame returns true.
 */
#include "StreamServer/rtp/RtpH264Runner.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Threading/Event.h"
#include "StreamServer/rtp/H264Utils.h"
#include "StreamServer/rtp/RtpLockedFrame.h"

RtpH264Runner::~RtpH264Runner() {
    // The thread runs this class's SendSample, so it must finish before the buffers, pacer and
    // callbacks are destroyed.
    Stop();
    WaitForThread(Event::kInfinite);
}

ErrorCode RtpH264Runner::Setup(SOCKET socket, const SocketAddress& address, uint32_t newSsrc, RingBufferIMFSample* ring,
                               const RtpSendOptions& options) {
    return Setup(RtpTrackTarget::Udp(socket, address, options), newSsrc, ring);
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
    // Negative means no previous frame, so the first frame of a session is not measured against an
    // older one.
    previousSampleTime = -1;
    packetizer.SetMarkerRule(target.send.markerAtAccessUnitEnd ? RtpH264Packetizer::MarkerRule::AccessUnitEnd
                                                               : RtpH264Packetizer::MarkerRule::EveryNalUnit);
    packetizer.SetSingleNaluLimit(target.send.singleNaluUpToPacketSize ? RtpH264Packetizer::kMaxFittingNaluSize
                                                                       : RtpH264Packetizer::kMaxSingleNaluSize);
    // Set last, after the checks that can fail, so a failed Setup can be called again.
    SetSetupDone();
    return Success;
}

void RtpH264Runner::OnResume() {
    RtpRingSender::OnResume();
    if (keyFrameRequest) keyFrameRequest();
}

void RtpH264Runner::SendSample(IMFSample* sample) {
    const RtpLockedFrame frame(sample, "RtpH264Runner::Run");
    if (!frame.IsLocked()) return;
    // One frame interval of slack; until the first key frame, nothing a dropped frame may be the reference of.
    const auto keyFrame = [&frame] { return H264Utils::HoldsIdrSlice(frame.GetData(), frame.GetLength()); };
    // Dividing by 100 turns nanoseconds into the 100 ns units of sample times: 33333300 ns becomes
    // 333333. A refused frame is reported to the observer as not sent, and asks for a key frame
    // each time.
    if (!Admits(frame.GetSampleTime(), frameIntervalNs / 100, keyFrame)) {
        if (keyFrameRequest) keyFrameRequest();
        if (frameSentObserver) frameSentObserver(frame.GetSampleTime(), false);
        return;
    }
    if (!clock.IsStarted()) clock.Start(frame.GetSampleTime());
    // Runs before sending, so this frame is already paced with the interval just measured.
    NoteFrameInterval(frame.GetSampleTime());
    header.timestamp = clock.ToRtp(frame.GetSampleTime());
    // Cleared first because SendH264RtpFrame returns early, without setting it, when the frame has
    // no start code; EndFrame reads it either way.
    frameHasIdr = false;
    const bool sent = SendH264RtpFrame(frame.GetData(), frame.GetLength(), &header);
    EndFrame();
    if (frameSentObserver) frameSentObserver(frame.GetSampleTime(), sent);
}

void RtpH264Runner::NoteFrameInterval(int64_t sampleTime) {
    // Sample times are in 100 ns; a gap outside 1-200 ms (a pause, a restart) keeps the last interval.
    const int64_t gapNs = (sampleTime - previousSampleTime) * 100;
    // Sample times 333333 apart give 33333300 ns and are accepted; a 5 s pause is not. The
    // previous time moves on in both cases, so the frame after a pause is measured from the one
    // that ended it.
    if (previousSampleTime >= 0 && gapNs >= 1000000 && gapNs <= 200000000) frameIntervalNs = gapNs;
    previousSampleTime = sampleTime;
}

void RtpH264Runner::EndFrame() {
    if (output.EndFrame(true, frameHasIdr) && keyFrameRequest) keyFrameRequest();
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
    // Only after SetFrame succeeded, so each BeginFrame here is matched by the EndFrame below.
    if (timeline) header->timestamp = timeline->BeginFrame(header->timestamp, sequenceNumber);
    constexpr uint32_t stride = RtpH264Packetizer::kPacketBufferSize;
    packetSizes.clear();
    for (;;) {
        const size_t offset = packetSizes.size() * stride;
        // The buffer keeps its size between frames and at least doubles when short: 1314, 2628,
        // 5256 bytes. Growing may move it, so the slot is addressed by offset and data() is read
        // again. One free slot is needed even for the call that returns 0.
        if (packets.size() < offset + stride) packets.resize(std::max<size_t>(2 * packets.size(), offset + stride));
        const uint32_t size = packetizer.NextPacket(*header, sequenceNumber, packets.data() + offset);
        if (size == 0) break;
        packetSizes.push_back(size);
    }
    if (timeline) timeline->EndFrame(sequenceNumber);
    // Comes after the loop because the pacer needs the frame's packet count up front.
    SendPaced();
    // Read before the next SetFrame, which resets it.
    frameHasIdr = packetizer.SentIdrSlice();
    return true;  // individual send failures are logged, not reported
}

void RtpH264Runner::SendPaced() {
    constexpr uint32_t stride = RtpH264Packetizer::kPacketBufferSize;
    const auto count = static_cast<uint32_t>(packetSizes.size());
    static constexpr const char* kFailure = "Failed to send RTP packet";
    static constexpr const char* kFunction = "RtpH264Runner::SendH264RtpFrame";
    // Interleaved frames go to the connection's writer whole; it paces them by the reader.
    if (output.IsInterleaved()) {
        output.SendRun(packets.data(), stride, packetSizes.data(), count, kFailure, kFunction);
        return;
    }
    using Clock = std::chrono::steady_clock;
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    };
    // Needs the count and the interval together to plan the frame; with no packets the loop below
    // does not run.
    pacer.BeginFrame(nowNs(), count, frameIntervalNs);
    uint32_t next = 0;
    while (next < count) {
        // A stop sends the rest at once rather than waiting for the pace.
        const int64_t now = nowNs();
        const uint32_t due = stopRequested ? count - next : pacer.Take(now);
        if (due == 0) {
            // Nothing is due yet. After the sleep the loop reads the time and stopRequested again,
            // so a stop is noticed on waking.
            std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(pacer.WakeNs(now))));
            continue;
        }
        // Packets sit in fixed slots whatever their size: packet 3 starts at byte 3942, while its
        // length is packetSizes[3].
        output.SendRun(packets.data() + static_cast<size_t>(next) * stride, stride, packetSizes.data() + next, due,
                       kFailure, kFunction);
        next += due;
    }
}
