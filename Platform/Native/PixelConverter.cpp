/*
 * Turns raw or MJPG frames into YUV420P or NV12 pictures, resized if asked. Open has to succeed
 * first, as it fixes the sizes and source format that Convert relies on. Raw frames are split into
 * planes where they lie, MJPG is decoded into a frame first, and both paths meet in Scale, which
 * changes format and size in one pass. Scaler, decoder and decoded frame are kept between calls.
 */
#include "Platform/Native/PixelConverter.h"

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

AVPixelFormat PixelConverter::RawFormatOf(PixelFormat format) {
    switch (format) {
        case PixelFormat::Nv12: return AV_PIX_FMT_NV12;
        case PixelFormat::I420: return AV_PIX_FMT_YUV420P;
        case PixelFormat::Yuy2: return AV_PIX_FMT_YUYV422;
        default: return AV_PIX_FMT_NONE;
    }
}

bool PixelConverter::Open(PixelFormat format, int width, int height, uint32_t stride, int outWidth, int outHeight) {
    // 4:2:0 chroma has half the width and half the height, so odd sizes are refused. For the
    // output, 0 passes and stands for the source size.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) return false;
    if (outWidth < 0 || outHeight < 0 || outWidth % 2 != 0 || outHeight % 2 != 0) return false;
    width_ = width;
    height_ = height;
    outWidth_ = outWidth != 0 ? outWidth : width;
    outHeight_ = outHeight != 0 ? outHeight : height;
    mjpg_ = format == PixelFormat::Mjpeg;
    // This gives AV_PIX_FMT_NONE for MJPG, whose real pixel format is known only once a frame has
    // been decoded.
    sourceFormat_ = RawFormatOf(format);
    // Open can be called again with other settings, so nothing of the earlier setup may survive; a
    // raw converter ends up without a decoder.
    scaler_.reset();
    decoder_.reset();
    if (!mjpg_) {
        const auto layout = RawFrameLayout::Of(sourceFormat_, width, height, stride);
        if (!layout) return false;
        layout_ = *layout;
        return true;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    decoder_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    packet_.reset(av_packet_alloc());
    decoded_.reset(av_frame_alloc());
    if (!decoder_ || !packet_ || !decoded_ || avcodec_open2(decoder_.get(), codec, nullptr) < 0) {
        NUV_LOG_ERROR("Failed to open the MJPG decoder", "PixelConverter::Open");
        // ConvertMjpg tests the decoder alone, so clearing it makes later MJPG calls fail cleanly
        // after a failed Open.
        decoder_.reset();
        return false;
    }
    return true;
}

bool PixelConverter::Convert(const uint8_t* data, size_t length, AVFrame* target) {
    if (data == nullptr || target == nullptr) return false;
    // The caller sets size and format on the target beforehand; its format decides whether planar
    // or NV12 chroma is written.
    if (target->width != outWidth_ || target->height != outHeight_ ||
        (target->format != AV_PIX_FMT_YUV420P && target->format != AV_PIX_FMT_NV12))
        return false;
    return mjpg_ ? ConvertMjpg(data, length, target) : ConvertRaw(data, length, target);
}

bool PixelConverter::ConvertRaw(const uint8_t* data, size_t length, AVFrame* target) {
    if (length < layout_.minimumLength) {
        NUV_LOG_ERROR(stringf("Frame too short: %zu bytes, %zu needed", length, layout_.minimumLength),
                      "PixelConverter::ConvertRaw");
        return false;
    }
    // swscale takes four planes and strides; those the layout does not use stay null and 0.
    const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    for (int i = 0; i < layout_.planes; ++i) {
        planes[i] = data + layout_.offsets[i];
        strides[i] = layout_.strides[i];
    }
    return Scale(planes, strides, sourceFormat_, target);
}

bool PixelConverter::ConvertMjpg(const uint8_t* data, size_t length, AVFrame* target) {
    if (!decoder_) return false;
    av_packet_unref(packet_.get());
    // The packet only borrows the caller's bytes and has no buffer reference of its own, so
    // libavcodec copies what it has to keep.
    packet_->data = const_cast<uint8_t*>(data);
    packet_->size = static_cast<int>(length);
    int result = avcodec_send_packet(decoder_.get(), packet_.get());
    if (result >= 0) result = avcodec_receive_frame(decoder_.get(), decoded_.get());
    // Cleared after success and failure alike, so the packet never keeps a pointer into memory
    // that belongs to the caller.
    packet_->data = nullptr;
    packet_->size = 0;
    // Scale reads width_ by height_ pixels whatever the frame really holds, so a 640x480 JPEG in a
    // 1280x720 stream would be read past its planes if it got through.
    if (result < 0 || decoded_->width != width_ || decoded_->height != height_) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        NUV_LOG_ERROR(stringf("Failed to decode MJPG frame of %zu bytes (%s, %dx%d)", length,
                              result < 0 ? AvErrorText(result, text) : "wrong size", decoded_->width, decoded_->height),
                      "PixelConverter::ConvertMjpg");
        av_frame_unref(decoded_.get());
        return false;
    }
    const bool scaled = Scale(const_cast<const uint8_t**>(decoded_->data), decoded_->linesize,
                              static_cast<AVPixelFormat>(decoded_->format), target);
    av_frame_unref(decoded_.get());
    return scaled;
}

bool PixelConverter::Scale(const uint8_t* const planes[4], const int strides[4], AVPixelFormat format,
                           AVFrame* target) {
    // The cached-context call frees the old context whenever it does not return it.
    // Point sampling while only the pixel format changes; bilinear when it scales.
    const bool scales = outWidth_ != width_ || outHeight_ != height_;
    // The context is rebuilt only when a size, format or filter differs from the last call, so a
    // steady stream reuses it. The source format is passed each time because successive JPEGs may
    // differ, say 4:2:2 and then 4:2:0.
    SwsContext* scaler = sws_getCachedContext(scaler_.release(), width_, height_, format, outWidth_, outHeight_,
                                              static_cast<AVPixelFormat>(target->format),
                                              scales ? SWS_BILINEAR : SWS_POINT, nullptr, nullptr, nullptr);
    scaler_.reset(scaler);
    if (scaler_ == nullptr) {
        NUV_LOG_ERROR(stringf("Failed to create scaler for pixel format %d", static_cast<int>(format)),
                      "PixelConverter::Scale");
        return false;
    }
    // If something else still references the target's buffers, this gives it new ones; writing
    // straight away would alter a picture that is still in use.
    if (av_frame_make_writable(target) < 0) return false;
    sws_scale(scaler_.get(), planes, strides, 0, height_, target->data, target->linesize);
    return true;
}
