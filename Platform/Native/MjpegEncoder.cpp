/*
 * Keeps one open codec context, one frame and one packet for the object's whole life and reuses
 * them for every picture. Create fixes the size and format; Encode then points the frame at the
 * caller's pixels, sends it and reads back one packet, whose memory the returned span shows.
 */
#include "Platform/Native/MjpegEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

void MjpegEncoder::Deleter::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void MjpegEncoder::Deleter::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void MjpegEncoder::Deleter::operator()(AVPacket* packet) const { av_packet_free(&packet); }

std::unique_ptr<MjpegEncoder> MjpegEncoder::Create(uint32_t width, uint32_t height) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) return nullptr;
    std::unique_ptr<MjpegEncoder> encoder(new MjpegEncoder());
    encoder->context_.reset(avcodec_alloc_context3(codec));
    encoder->frame_.reset(av_frame_alloc());
    encoder->packet_.reset(av_packet_alloc());
    // Returning here destroys the half-built encoder, and the deleters free whatever was
    // allocated.
    if (!encoder->context_ || !encoder->frame_ || !encoder->packet_) return nullptr;
    AVCodecContext* context = encoder->context_.get();
    context->width = static_cast<int>(width);
    context->height = static_cast<int>(height);
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // libavcodec refuses to open an encoder without a time base.
    context->time_base = AVRational{1, 30};
    if (avcodec_open2(context, codec, nullptr) < 0) return nullptr;
    AVFrame* frame = encoder->frame_.get();
    frame->format = context->pix_fmt;
    frame->width = context->width;
    frame->height = context->height;
    return encoder;
}

MjpegEncoder::~MjpegEncoder() = default;

// Rows carry no padding: at 640x480 the strides are 640, 320 and 320, and the chroma planes start
// at bytes 307200 and 384000 of 460800. No length is passed, so the caller must supply the full
// size.
std::span<const uint8_t> MjpegEncoder::Encode(const uint8_t* i420) {
    AVFrame* frame = frame_.get();
    av_packet_unref(packet_.get());
    // The frame points into the caller's buffer: no copy before the encoder.
    if (av_image_fill_arrays(frame->data, frame->linesize, i420, AV_PIX_FMT_YUVJ420P, frame->width, frame->height, 1) <
        0)
        return {};
    if (avcodec_send_frame(context_.get(), frame) < 0) return {};
    if (avcodec_receive_packet(context_.get(), packet_.get()) < 0) return {};
    return {packet_->data, static_cast<size_t>(packet_->size)};
}
