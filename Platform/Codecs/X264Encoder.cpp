/*
 * Drives libx264 through libavcodec, one frame in and zero or more Annex B pictures out. Open
 * configures the codec and allocates the reusable frame and packet; Encode sends a frame and
 * Receive collects what is ready; Drain flushes the rest and closes. Packet memory comes from
 * packetPool_ and picture memory from spare_, which callers refill with Recycle. Both stores
 * survive Close, so reopening can reuse them.
 */
#include "Platform/Codecs/X264Encoder.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/dict.h>
}

#include "Logging/PlogHelper.h"
#include "Platform/Codecs/AvLogBridge.h"
#include "Logging/stringf.h"

namespace {

// Values other than 77 and 100 fall back to baseline instead of failing.
const char* ProfileName(int profile) {
    switch (profile) {
        case 77: return "main";
        case 100: return "high";
        default: return "baseline";
    }
}

// sliced-threads=0 with one thread: zerolatency would otherwise cut every
// frame into one slice per thread, which some clients decode as separate frames.
std::string X264Params(const X264Settings& settings) {
    std::string params = "repeat-headers=1:sliced-threads=0";
    // The limits are independent and may both apply. A byte limit of 1200 alone gives
    // "repeat-headers=1:sliced-threads=0:slice-max-size=1200".
    if (settings.sliceMaxBytes > 0) params += stringf(":slice-max-size=%d", settings.sliceMaxBytes);
    if (settings.sliceMaxMacroblocks > 0) params += stringf(":slice-max-mbs=%d", settings.sliceMaxMacroblocks);
    return params;
}

}  // namespace

HRESULT X264Encoder::Open(const X264Settings& settings) {
    // The old encoder goes first and the new objects stay in locals until all steps succeed, so a
    // failed Open leaves the encoder closed.
    Close();
    AvLogBridge::Install();
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        PlogHelper::LogError("libx264 encoder not available", "X264Encoder::Open", __FILE__, __LINE__);
        return E_FAIL;
    }
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return E_OUTOFMEMORY;
    context->width = settings.width;
    context->height = settings.height;
    context->pix_fmt = settings.pixelFormat;
    // One time base unit is one frame, so pts counts frames: at 30/1, pts 90 is 3 seconds. Neither
    // part of the rate may be zero.
    context->time_base = AVRational{settings.fpsDenominator, settings.fpsNumerator};
    context->framerate = AVRational{settings.fpsNumerator, settings.fpsDenominator};
    context->bit_rate = settings.bitRate;
    context->rc_max_rate = settings.bitRate;
    context->rc_buffer_size = static_cast<int>(settings.bitRate);  // one second of VBV buffer
    // Multiplying before dividing keeps precision: 30000/1001 gives 60000 / 1001 = 59 frames,
    // where dividing first would give 58.
    context->gop_size = 2 * settings.fpsNumerator / settings.fpsDenominator;  // an IDR at least every 2 s
    // Without B-frames, pictures come out in input order with no reordering delay.
    context->max_b_frames = 0;
    context->thread_count = 1;
    // Puts SPS and PPS into extradata, the source of sequenceHeader_; repeat-headers in X264Params
    // keeps them in the stream too.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // libavcodec allows custom packet buffers only for codecs with this capability. The context
    // stores a raw pointer to the pool, so packetPool_ must outlive it.
    if (codec->capabilities & AV_CODEC_CAP_DR1) {
        context->opaque = packetPool_.get();
        context->get_encode_buffer = &X264Encoder::GetPacketBuffer;
    }

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", settings.preset, 0);
    if (settings.lowLatency) av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "profile", ProfileName(settings.profile), 0);
    // Encode asks for a key frame by marking the picture as type I. This option makes that an IDR,
    // where a decoder can start, instead of a plain I-frame.
    av_dict_set(&options, "forced-idr", "1", 0);
    av_dict_set(&options, "x264-params", X264Params(settings).c_str(), 0);
    const int result = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);  // what libx264 did not consume
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        PlogHelper::LogError(stringf("Failed to open libx264 for %dx%d at %lld bit/s: %s", settings.width,
                                     settings.height, static_cast<long long>(settings.bitRate),
                                     AvErrorText(result, text)),
                             "X264Encoder::Open", __FILE__, __LINE__);
        return E_FAIL;
    }
    AvFramePtr frame(av_frame_alloc());
    AvPacketPtr packet(av_packet_alloc());
    if (!frame || !packet) return E_OUTOFMEMORY;
    // Format and size must be set before av_frame_get_buffer, which computes the allocation from
    // them.
    frame->format = settings.pixelFormat;
    frame->width = settings.width;
    frame->height = settings.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return E_OUTOFMEMORY;
    sequenceHeader_.assign(context->extradata, context->extradata + context->extradata_size);
    context_ = std::move(context);
    frame_ = std::move(frame);
    packet_ = std::move(packet);
    return S_OK;
}

void X264Encoder::Close() {
    context_.reset();
    frame_.reset();
    packet_.reset();
    sequenceHeader_.clear();
}

HRESULT X264Encoder::Encode(int64_t pts, bool forceIdr, std::vector<EncodedPicture>* out) {
    if (!context_) return MF_E_NOT_INITIALIZED;
    return Encode(frame_.get(), pts, forceIdr, out);
}

HRESULT X264Encoder::Encode(AVFrame* input, int64_t pts, bool forceIdr, std::vector<EncodedPicture>* out) {
    if (!context_) return MF_E_NOT_INITIALIZED;
    input->pts = pts;
    input->pict_type = forceIdr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    const int result = avcodec_send_frame(context_.get(), input);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        PlogHelper::LogError(stringf("Failed to send frame %lld to libx264: %s", static_cast<long long>(pts),
                                     AvErrorText(result, text)),
                             "X264Encoder::Encode", __FILE__, __LINE__);
        return E_FAIL;
    }
    // Emptying the encoder after each send keeps it ready to accept the next frame.
    return Receive(out);
}

HRESULT X264Encoder::Drain(std::vector<EncodedPicture>* out) {
    if (!context_) return S_OK;
    // A null frame starts the flush, after which Receive runs until AVERROR_EOF. A flushed context
    // takes no more frames, hence the Close even when receiving fails.
    avcodec_send_frame(context_.get(), nullptr);
    const HRESULT hr = Receive(out);
    Close();
    return hr;
}

int X264Encoder::GetPacketBuffer(AVCodecContext* context, AVPacket* packet, int) {
    constexpr size_t kInitialSize = size_t{256} * 1024;  // a 720p IDR at 3 Mbit/s takes well under half
    auto* pool = static_cast<PacketPool*>(context->opaque);
    const size_t needed = static_cast<size_t>(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!pool->pool || pool->size < needed) {
        // Doubling leaves room for growth. A need of 300,000 bytes exceeds the first pool's
        // 262,144 and leads to buffers of 600,000. Buffers of the old pool still in use stay valid
        // until they are released.
        const size_t size = std::max(kInitialSize, needed * 2);
        pool->pool.reset(av_buffer_pool_init(size, nullptr));
        pool->size = pool->pool ? size : 0;
        if (!pool->pool) return AVERROR(ENOMEM);
    }
    packet->buf = av_buffer_pool_get(pool->pool.get());
    if (packet->buf == nullptr) return AVERROR(ENOMEM);
    packet->data = packet->buf->data;
    // libavcodec requires zeroed padding after the data, and a pooled buffer may hold bytes of an
    // earlier packet.
    std::memset(packet->data + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return 0;
}

HRESULT X264Encoder::Receive(std::vector<EncodedPicture>* out) {
    for (;;) {
        const int result = avcodec_receive_packet(context_.get(), packet_.get());
        // EAGAIN means more input is needed and EOF that the flush is complete; both end the loop
        // normally.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return S_OK;
        if (result < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE];
            PlogHelper::LogError(stringf("Failed to receive packet from libx264: %s", AvErrorText(result, text)),
                                 "X264Encoder::Receive", __FILE__, __LINE__);
            return E_FAIL;
        }
        EncodedPicture picture;
        // A recycled vector brings its capacity along, so the assign below allocates only when the
        // picture is larger.
        if (!spare_.empty()) {
            picture.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        picture.bytes.assign(packet_->data, packet_->data + packet_->size);
        picture.pts = packet_->pts;
        picture.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        out->push_back(std::move(picture));
        // The bytes have been copied, so the packet's buffer can return to the pool.
        av_packet_unref(packet_.get());
    }
}

void X264Encoder::Recycle(std::vector<uint8_t>&& bytes) {
    if (spare_.capacity() < kMaxSpareBuffers) spare_.reserve(kMaxSpareBuffers);
    // When four spares are held, a further vector is not moved from and stays with the caller.
    if (spare_.size() < kMaxSpareBuffers && bytes.capacity() > 0) spare_.push_back(std::move(bytes));
}
