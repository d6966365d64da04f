// libavcodec's h264_v4l2m2m on a V4L2 memory-to-memory encoder node
// (Raspberry Pi and other ARM boards): planar 4:2:0 frames in, H.264 out,
// the node's own rate control at the stream's bit rate. One encoder thread
// at a time.
#pragma once

#include "Platform/Native/H264CodecBackend.h"

class V4l2M2mH264Backend final : public H264CodecBackend {
public:
    const char* Name() const override { return "v4l2m2m"; }
    const char* CodecName() const override { return "h264_v4l2m2m"; }
    AVPixelFormat SoftwareFormat() const override { return AV_PIX_FMT_YUV420P; }
    bool Prepare(AVCodecContext* context, AVDictionary** options, std::string* why) override;
    AVFrame* Upload(AVFrame* software, std::string*) override { return software; }
};
