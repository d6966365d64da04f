/*
 * Produces the synthetic camera frames that the encoder tests feed in, and decodes what the
 * encoders give back so tests can count and measure it. PackedFrame draws the numbered pattern in
 * planar 4:2:0 and converts it to the wanted layout or compresses it as JPEG. NalTypes lists the
 * units in an H.264 stream, while DecodeH264 and DecodeAac run libavcodec over whole sequences.
 * Decoder failures come back as an error count in the result, so the calling test does the
 * asserting.
 */
#include "CodecTestSupport.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace codec_test {

namespace {

// Compresses one frame with a fresh encoder. The result is empty when the encoder cannot be opened
// or gives no packet.
std::vector<uint8_t> EncodeMjpg(const AVFrame* planar) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    context->width = planar->width;
    context->height = planar->height;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // libavcodec encoders need a time base before they are opened, even for a single still
    // picture.
    context->time_base = AVRational{1, 30};
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return {};
    AvPacketPtr packet(av_packet_alloc());
    std::vector<uint8_t> bytes;
    // The packet owns its memory and frees it on return, so the bytes are copied out.
    if (avcodec_send_frame(context.get(), planar) >= 0 && avcodec_receive_packet(context.get(), packet.get()) >= 0)
        bytes.assign(packet->data, packet->data + packet->size);
    return bytes;
}

// Lays the picture out without row padding in one block, as a sample buffer holds it. Width and
// height must be even because chroma is halved both ways.
std::vector<uint8_t> Pack(const AVFrame* planar, AVPixelFormat format) {
    const int width = planar->width, height = planar->height;
    // YUY2 takes 2 bytes a pixel, NV12 and I420 take 3/2: at 320x240 that is 153600 against 115200
    // bytes.
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * (format == AV_PIX_FMT_YUYV422 ? 2 : 3) /
                               (format == AV_PIX_FMT_YUYV422 ? 1 : 2));
    uint8_t* planes[4] = {bytes.data(), nullptr, nullptr, nullptr};
    int strides[4] = {width, 0, 0, 0};
    const size_t luma = static_cast<size_t>(width) * height;
    // NV12 has one plane of interleaved U and V, as wide in bytes as the luma. I420 has two planes
    // of a quarter of the luma size each, and YUY2 keeps everything in plane 0.
    if (format == AV_PIX_FMT_NV12) {
        planes[1] = bytes.data() + luma;
        strides[1] = width;
    } else if (format == AV_PIX_FMT_YUV420P) {
        planes[1] = bytes.data() + luma;
        planes[2] = bytes.data() + luma + luma / 4;
        strides[1] = strides[2] = width / 2;
    } else {
        strides[0] = width * 2;
    }
    // Source and target have the same size, so the scaler only rearranges the layout and point
    // sampling is enough.
    SwsContextPtr scaler(
        sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, format, SWS_POINT, nullptr, nullptr, nullptr));
    sws_scale(scaler.get(), planar->data, planar->linesize, 0, height, planes, strides);
    return bytes;
}

}  // namespace

std::vector<uint8_t> PackedFrame(REFGUID subtype, int width, int height, int n) {
    AvFramePtr planar = PatternFrame(width, height, n);
    if (subtype == MFVideoFormat_MJPG) {
        // Changes the label, not the samples: the JPEG encoder is opened for the full-range format
        // and the frame has to match it.
        planar->format = AV_PIX_FMT_YUVJ420P;
        return EncodeMjpg(planar.get());
    }
    if (subtype == MFVideoFormat_NV12) return Pack(planar.get(), AV_PIX_FMT_NV12);
    if (subtype == MFVideoFormat_YUY2) return Pack(planar.get(), AV_PIX_FMT_YUYV422);
    // Any subtype not named above is packed as I420.
    return Pack(planar.get(), AV_PIX_FMT_YUV420P);
}

std::vector<int> NalTypes(const std::vector<uint8_t>& annexB) {
    std::vector<int> types;
    // The bound keeps the byte after the start code in range, and input shorter than 4 bytes gives
    // an empty list.
    for (size_t i = 0; i + 3 < annexB.size(); ++i) {
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1) {
            types.push_back(annexB[i + 3] & 0x1F);
            // Together with ++i this moves on to the unit's header byte. For 00 00 00 01 67 the
            // match is at i = 1 and 0x67 & 0x1F gives 7; a four-byte start code is thus counted
            // once.
            i += 2;
        }
    }
    return types;
}

DecodeResult DecodeH264(const std::vector<std::vector<uint8_t>>& pictures) {
    DecodeResult result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    // One thread avoids the extra frame delay of threaded decoding.
    context->thread_count = 1;
    // An unopened decoder is reported as one error and no frames.
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return {0, 0, 0, 1};
    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    // One packet may give no frame or several, so this reads until the decoder has none ready.
    // Width and height are those of the last frame.
    auto drainFrames = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            ++result.frames;
            result.width = frame->width;
            result.height = frame->height;
            av_frame_unref(frame.get());
        }
    };
    for (const auto& picture : pictures) {
        // libavcodec may read past the end of the data, so zeroed padding follows it. The packet
        // size leaves the padding out.
        std::vector<uint8_t> padded(picture.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), picture.data(), picture.size());
        packet->data = padded.data();
        packet->size = static_cast<int>(picture.size());
        if (avcodec_send_packet(context.get(), packet.get()) < 0) ++result.errors;
        drainFrames();
    }
    // A null packet marks the end of the stream and releases frames the decoder still holds back;
    // without it the count could fall short.
    avcodec_send_packet(context.get(), nullptr);
    drainFrames();
    return result;
}

AacDecodeResult DecodeAac(const std::vector<std::vector<uint8_t>>& units, const std::vector<uint8_t>& config) {
    AacDecodeResult result;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    // The context frees its extradata with av_free, so it must come from libavutil's allocator,
    // padded like the packets. It has to be in place before the decoder is opened, since raw AAC
    // units do not carry this configuration.
    context->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, config.data(), config.size());
    context->extradata_size = static_cast<int>(config.size());
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return {0, 0, 0, 1};
    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    for (const auto& unit : units) {
        std::vector<uint8_t> padded(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(padded.data(), unit.data(), unit.size());
        packet->data = padded.data();
        packet->size = static_cast<int>(unit.size());
        if (avcodec_send_packet(context.get(), packet.get()) < 0) ++result.errors;
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            // nb_samples counts per channel, so a stereo frame of 1024 adds 1024.
            result.samples += frame->nb_samples;
            result.channels = frame->ch_layout.nb_channels;
            result.sampleRate = frame->sample_rate;
            av_frame_unref(frame.get());
        }
    }
    return result;
}

}  // namespace codec_test
