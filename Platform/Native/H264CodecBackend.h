// Which libavcodec H.264 encoder H264Encoder drives, and what that encoder
// needs around avcodec_open2 and avcodec_send_frame: libx264 (the default,
// none of this), a hardware encoder (h264_vaapi on a DRM render node,
// h264_v4l2m2m), or a test's stand-in for one. The seam every hardware
// encoder goes through. One encoder thread at a time, like H264Encoder.
#pragma once

#include <string>

#include "Platform/Native/AvPtr.h"

extern "C" {
#include <libavutil/dict.h>
}

class H264CodecBackend {
public:
    virtual ~H264CodecBackend() = default;

    // "vaapi", "v4l2m2m"; what logs and the encoder list call it.
    virtual const char* Name() const = 0;
    // The libavcodec encoder's name ("h264_vaapi").
    virtual const char* CodecName() const = 0;
    // The pixel format frames reach avcodec_send_frame in after Upload.
    virtual AVPixelFormat SoftwareFormat() const { return AV_PIX_FMT_NV12; }
    // Sets up context (size, rate, bit rate, GOP already set) and options
    // before avcodec_open2: the device, the pixel format, rate control.
    // False with *why when it cannot.
    virtual bool Prepare(AVCodecContext* context, AVDictionary** options, std::string* why) = 0;
    // The frame to send for `software` (SoftwareFormat, the picture's size):
    // itself, or a copy on the device. Null with *why on failure.
    virtual AVFrame* Upload(AVFrame* software, std::string* why) = 0;
    // The DRM render node of the device manager the encoder was handed, before Prepare.
    virtual void UseRenderNode(const std::string& /*node*/) {}
    // Called after each picture is taken out: false with *why makes the
    // encode fail, as a device that stopped answering does.
    virtual bool Healthy(std::string* /*why*/) { return true; }
};
