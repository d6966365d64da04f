/*
 * Builds the video chain: the camera fills one ring, the encoder reads it and fills a second, and
 * the RTP sender empties that. Setup creates the parts, configures the camera and then the encoder
 * from the camera's result, and gives the caller the parameter sets and SSRC. SetClient hands the
 * sender its target and ring, after which Start clears the rings and launches the threads. Setup
 * needs to succeed once, while SetClient and Start serve one client after another with the same
 * objects.
 */
#include "StreamServer/pipeline/VideoStreamer.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "StreamServer/pipeline/MetricsEvaluator.h"

namespace {
// Copies a parameter set of `length` bytes (at most the field's capacity).
int32_t CopyParameterSet(uint8_t* destination, const uint8_t* source, int32_t length) {
    // A negative length becomes 0, since its cast to size_t would be a huge copy; one above the
    // capacity is cut to it. The returned value is the number of bytes copied.
    const int32_t valid = std::clamp<int32_t>(length, 0, kParameterSetCapacity);
    std::memcpy(destination, source, static_cast<size_t>(valid));
    return valid;
}
}  // namespace

VideoStreamer::~VideoStreamer() {
    // The sender first: it may ask the encoder for a key frame until its thread ends.
    rtpH264Runner.reset();
    h264EncoderRunner.reset();
    cameraRunner.reset();
    // The rings go after the runners, which were given raw pointers to them.
    cameraSampleRingBuffer.reset();
    h264EncodedRingBuffer.reset();
}

// Creates just what is missing, so a Setup repeated after a failure continues with the same
// runners and rings, and the pointers between them stay valid.
void VideoStreamer::CreateComponents() {
    const auto install = [this](RunnerBase& runner) { InstallErrorReport(runner); };
    if (!cameraRunner) {
        cameraRunner = std::make_unique<CameraRunner>();
        cameraRunner->SetThreadName("nuv-camera");
        install(*cameraRunner);
    }
    if (!h264EncoderRunner) {
        h264EncoderRunner = std::make_unique<H264EncoderRunner>();
        h264EncoderRunner->SetThreadName("nuv-h264enc");
        install(*h264EncoderRunner);
    }
    // Created after the encoder, because the key frame request captures the encoder's raw pointer.
    if (!rtpH264Runner) {
        rtpH264Runner = std::make_unique<RtpH264Runner>();
        rtpH264Runner->SetThreadName("nuv-rtp-video");
        // A connection that dropped video waits for a key frame; the encoder makes one now.
        rtpH264Runner->SetKeyFrameRequest([encoder = h264EncoderRunner.get()] { encoder->RequestKeyFrame(); });
        // Closes the frame's metrics record by its sample time; with `sent` false the record is
        // removed without adding to the latency.
        rtpH264Runner->SetFrameSentObserver(
            [](int64_t sampleTime, bool sent) { MetricsEvaluator::GetInstance()->EndFrame(sampleTime, sent); });
        install(*rtpH264Runner);
    }
    if (!cameraSampleRingBuffer) cameraSampleRingBuffer = std::make_unique<RingBufferIMFSample>(kRingSlots);
    if (!h264EncodedRingBuffer) h264EncodedRingBuffer = std::make_unique<RingBufferIMFSample>(kRingSlots);
    SetRunners(cameraRunner.get(), h264EncoderRunner.get(), rtpH264Runner.get());
}

ErrorCode VideoStreamer::Setup(VideoStreamInfo* info, const MediaChoices& choices) {
    constexpr const char* kFunction = "VideoStreamer::Setup";
    // A repeated call reports Success but leaves `info` unfilled.
    if (initialized) {
        NUV_LOG_ERROR("VideoStreamer already setup", kFunction);
        return Success;
    }
    if (info == nullptr) {
        NUV_LOG_ERROR("Invalid parameter", kFunction);
        return InvalidParameter;
    }
    CreateComponents();
    // Has to precede the encoder's setup, which takes the picked format and the output media type
    // from the camera.
    ErrorCode result = cameraRunner->Setup(cameraSampleRingBuffer.get(), choices);
    if (result != Success) {
        NUV_LOG_ERROR("Failed to setup camera", kFunction);
        return result;
    }
    const CameraFormatPick& pick = cameraRunner->GetFormatPick();
    H264EncoderRunner::StreamChoices stream;
    stream.bitRate = choices.EffectiveBitRate();
    // Without scaling, width and height keep the defaults of StreamChoices.
    if (pick.scaled) {
        stream.width = pick.width;
        stream.height = pick.height;
    }
    stream.rateNumerator = pick.rateNumerator;
    stream.rateDenominator = pick.rateDenominator;
    stream.encoder = choices.encoder;
    h264EncoderRunner->SetStreamChoices(stream);
    result = h264EncoderRunner->Setup(cameraRunner->GetOutputMediaType(), cameraSampleRingBuffer.get(),
                                      h264EncodedRingBuffer.get());
    if (result != Success) {
        NUV_LOG_ERROR("Failed to setup H.264 encoder", kFunction);
        return result;
    }
    SpsPps spsPps{};
    h264EncoderRunner->GetSpsPps(&spsPps);  // false leaves the record zero: the SDP goes without them
    info->spsLength = CopyParameterSet(info->sps, spsPps.sps, spsPps.spsLength);
    info->ppsLength = CopyParameterSet(info->pps, spsPps.pps, spsPps.ppsLength);
    uint32_t ssrc = 0;
    // getrandom returns -1 on failure and may return fewer bytes than asked. Anything but the full
    // 4 bytes makes the SSRC 0, and Setup still succeeds.
    if (getrandom(&ssrc, sizeof ssrc, 0) != static_cast<ssize_t>(sizeof ssrc)) {
        NUV_LOG_ERROR("Failed to generate random number for SSRC Video", kFunction);
        ssrc = 0;
    }
    info->ssrc = ssrc;
    // Set after the last step that can fail; until then Start, Play, Pause and Stop refuse to
    // work.
    initialized = true;
    return Success;
}

ErrorCode VideoStreamer::SetClient(const RtpTrackTarget& target, uint32_t ssrc) {
    if (!rtpH264Runner) {
        NUV_LOG_ERROR("VideoStreamer not initialized", "VideoStreamer::SetClient");
        return VideoStreamerError;
    }
    return rtpH264Runner->Setup(target, ssrc, h264EncodedRingBuffer.get());
}

ErrorCode VideoStreamer::Start() {
    constexpr const char* kFunction = "VideoStreamer::Start";
    if (!initialized) {
        NUV_LOG_ERROR("VideoStreamer not initialized", kFunction);
        return VideoStreamerError;
    }
    // Must come before the first thread starts: with the flag still set from an earlier run, an
    // early failure would not reach the callback.
    RearmErrorReport();
    // No runner thread is alive here. Frames left over from the previous
    // client would reach the next one ahead of its first IDR.
    cameraSampleRingBuffer->Clear();
    h264EncodedRingBuffer->Clear();
    // Started from the end of the chain backwards, so each ring's reader has been started before
    // the runner that fills it. An error return does not stop runners already started; Stop and
    // WaitForRunners do that.
    if (rtpH264Runner->Start() == nullptr) {
        NUV_LOG_ERROR("Failed to start RTP packet sending", kFunction);
        return VideoStreamerError;
    }
    if (h264EncoderRunner->Start() == nullptr) {
        NUV_LOG_ERROR("Failed to start H.264 encoder", kFunction);
        return VideoStreamerError;
    }
    if (cameraRunner->Start() == nullptr) {
        NUV_LOG_ERROR("Failed to start camera", kFunction);
        return VideoStreamerError;
    }
    bool timedOut = false;
    // False covers both a timeout and a failed configuration. `timedOut` tells them apart in the
    // log, and the caller gets VideoStreamerError either way.
    if (h264EncoderRunner->WaitForConfigComplete(kConfigWaitMs, &timedOut)) return Success;
    NUV_LOG_ERROR(stringf("Failed to wait for H.264 encoder configuration to complete (timeout: %s)",
                          timedOut ? "true" : "false"),
                  kFunction);
    return VideoStreamerError;
}
