// libavcodec helpers for the RTP sender tests: RAII holders and small
// encode/decode loops.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Native/AvPtr.h"

namespace rtptest {

using CodecContext = AvCodecContextPtr;
using Frame = AvFramePtr;
using Packet = AvPacketPtr;

struct EncodedFrame {
    std::vector<uint8_t> data;
    int64_t pts;
};

// Sends `frame` (null to drain) and collects every packet the encoder gives.
inline bool EncodeInto(AVCodecContext* context, const AVFrame* frame, std::vector<EncodedFrame>& out) {
    if (avcodec_send_frame(context, frame) < 0) return false;
    Packet packet(av_packet_alloc());
    while (avcodec_receive_packet(context, packet.get()) == 0) {
        out.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size), packet->pts});
        av_packet_unref(packet.get());
    }
    return true;
}

// Feeds `data` (empty to drain) and collects every decoded frame; false on a
// decoding error.
inline bool DecodeInto(AVCodecContext* context, const std::vector<uint8_t>& data, std::vector<Frame>& out) {
    Packet packet(av_packet_alloc());
    if (!data.empty()) {
        if (av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) return false;
        std::copy(data.begin(), data.end(), packet->data);
    }
    if (avcodec_send_packet(context, data.empty() ? nullptr : packet.get()) < 0) return false;
    for (;;) {
        Frame frame(av_frame_alloc());
        const int result = avcodec_receive_frame(context, frame.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
        if (result < 0) return false;
        out.push_back(std::move(frame));
    }
}

}  // namespace rtptest
