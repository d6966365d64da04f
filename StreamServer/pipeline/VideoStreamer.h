// Owns the video pipeline: camera runner -> camera ring (2) -> H.264 encoder
// runner -> encoded ring (2) -> RTP H.264 sender, and fills the video stream
// record for the SDP.
// Threads: every operation runs on the controller's thread; the runners'
// threads are reached only through their flags and the encoder's
// configuration event. The error callback is called from the runners' threads.
#pragma once

#include <memory>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamCommon/RingBufferIMFSample.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/pipeline/CameraRunner.h"
#include "StreamServer/pipeline/H264EncoderRunner.h"
#include "StreamServer/rtp/RtpH264Runner.h"
#include "StreamServer/pipeline/PipelineStreamer.h"
#include "StreamServer/rtp/VideoStreamInfo.h"

class VideoStreamer : public PipelineStreamer {
public:
    static constexpr uint32_t kRingSlots = 2;
    static constexpr uint32_t kConfigWaitMs = 10000;

    VideoStreamer() : PipelineStreamer("VideoStreamer") {}
    // Destroys the RTP sender, the encoder, the camera, then the rings; the
    // owner has stopped and joined the threads before.
    ~VideoStreamer() override;
    VideoStreamer(const VideoStreamer&) = delete;
    VideoStreamer& operator=(const VideoStreamer&) = delete;

    ErrorCode Setup(VideoStreamInfo* info, const MediaChoices& choices = {});
    // The socket form of SessionStreamer comes down to the target one.
    using SessionStreamer::SetClient;
    ErrorCode SetClient(const RtpTrackTarget& target, uint32_t ssrc) override;
    ErrorCode Start() override;

private:
    void CreateComponents();

    std::unique_ptr<CameraRunner> cameraRunner;
    std::unique_ptr<H264EncoderRunner> h264EncoderRunner;
    std::unique_ptr<RtpH264Runner> rtpH264Runner;
    std::unique_ptr<RingBufferIMFSample> cameraSampleRingBuffer;
    std::unique_ptr<RingBufferIMFSample> h264EncodedRingBuffer;
};
