// libavcodec's h264_vaapi on a DRM render node: frames are uploaded to VAAPI
// surfaces (NV12) from a frame pool on the device; constant bit rate at the
// stream's rate, IDR every GOP. One encoder thread at a time.
#pragma once

#include <string>

#include "Platform/Native/H264CodecBackend.h"

struct AvBufferRefDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
using AvBufferRefPtr = std::unique_ptr<AVBufferRef, AvBufferRefDeleter>;

class VaapiH264Backend final : public H264CodecBackend {
public:
    // renderNode: "/dev/dri/renderD128".
    explicit VaapiH264Backend(std::string renderNode) : renderNode_(std::move(renderNode)) {}

    const char* Name() const override { return "vaapi"; }
    const char* CodecName() const override { return "h264_vaapi"; }
    void UseRenderNode(const std::string& node) override {
        if (!node.empty()) renderNode_ = node;
    }
    bool Prepare(AVCodecContext* context, AVDictionary** options, std::string* why) override;
    AVFrame* Upload(AVFrame* software, std::string* why) override;

private:
    std::string renderNode_;
    AvBufferRefPtr device_;
    AvBufferRefPtr frames_;
    AvFramePtr surface_;
};
