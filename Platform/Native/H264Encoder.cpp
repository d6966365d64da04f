/*
 * Feeds raw pictures to a libavcodec H.264 encoder, libx264 or the one a backend names, and
 * returns the encoded pictures with the times of their input. Encode wraps the caller's bytes in
 * place or converts them into frame_; Send passes the picture on, Receive gathers packets in
 * pictures_, and Collect moves them to the caller. The presentation stamp links these steps: it
 * numbers the pictures and picks the slot in the rings times_ and holds_, so output that comes
 * some calls later still finds its entry. Open must succeed before Encode, and Drain reopens the
 * encoder with the same settings.
 */
#include "Platform/Native/H264Encoder.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/dict.h>
}

#include "Logging/PlogHelper.h"
#include "Platform/Native/AvLogBridge.h"
#include "Logging/stringf.h"

namespace {

const char* ProfileName(int profile) {
    switch (profile) {
        case 77: return "main";
        case 100: return "high";
        default: return "baseline";
    }
}

// sliced-threads=0 with one thread: zerolatency would otherwise cut every
// frame into one slice per thread, which some clients decode as separate frames.
std::string X264Params(const H264EncoderSettings& settings) {
    // repeat-headers writes the parameter sets into the stream at each key frame, although the
    // global header flag also puts them in the extradata.
    std::string params = "repeat-headers=1:sliced-threads=0";
    if (settings.sliceMaxBytes > 0) params += stringf(":slice-max-size=%d", settings.sliceMaxBytes);
    if (settings.sliceMaxMacroblocks > 0) params += stringf(":slice-max-mbs=%d", settings.sliceMaxMacroblocks);
    return params;
}

}  // namespace

bool H264Encoder::Open(const H264EncoderSettings& settings) {
    Close();
    // Drain passes settings_ itself, which works because Close leaves it untouched.
    settings_ = settings;
    // A zero input size stands for the output size, meaning no scaling.
    const int inputWidth = settings.inputWidth != 0 ? settings.inputWidth : settings.width;
    const int inputHeight = settings.inputHeight != 0 ? settings.inputHeight : settings.height;
    if (!converter_.Open(settings.input, inputWidth, inputHeight, settings.inputStride, settings.width,
                         settings.height)) {
        NUV_LOG_ERROR(
            stringf("Cannot read %dx%d frames with rows of %u bytes", inputWidth, inputHeight, settings.inputStride),
            "H264Encoder::Open");
        return false;
    }
    if (!OpenCodec()) return false;
    // Forgets pictures the previous encoder never returned; nextPts_ is not reset and counts on
    // across a reopen.
    times_.fill(FrameTimes{});
    // A fresh encoder has no reference pictures, so its first picture is requested as an IDR.
    idrRequested_ = true;
    return true;
}

// libx264 is set up through options alone, while a backend gets the profile in the context and
// does the rest itself. The caller frees options on either outcome.
bool H264Encoder::PrepareCodec(AVCodecContext* context, AVDictionary** options) {
    if (settings_.backend == nullptr) {
        av_dict_set(options, "preset", settings_.preset, 0);
        if (settings_.lowLatency) av_dict_set(options, "tune", "zerolatency", 0);
        av_dict_set(options, "profile", ProfileName(settings_.profile), 0);
        av_dict_set(options, "forced-idr", "1", 0);
        av_dict_set(options, "x264-params", X264Params(settings_).c_str(), 0);
        return true;
    }
    context->profile = settings_.profile == 66 ? FF_PROFILE_H264_CONSTRAINED_BASELINE : settings_.profile;
    std::string why;
    if (settings_.backend->Prepare(context, options, &why)) return true;
    NUV_LOG_ERROR(stringf("Failed to prepare %s for %dx%d: %s", settings_.backend->CodecName(), settings_.width,
                          settings_.height, why.c_str()),
                  "H264Encoder::Open");
    return false;
}

// The context, frame and packet are built in local owners and moved into the members only at the
// end, so a failure on the way leaves the encoder closed.
bool H264Encoder::OpenCodec() {
    AvLogBridge::Install();
    const char* codecName = settings_.backend != nullptr ? settings_.backend->CodecName() : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    if (codec == nullptr) {
        NUV_LOG_ERROR(stringf("%s encoder not available", codecName), "H264Encoder::Open");
        return false;
    }
    // Frames read in place keep their layout; converted ones are planar (or
    // what the backend takes).
    const AVPixelFormat pixelFormat = settings_.backend != nullptr ? settings_.backend->SoftwareFormat()
                                      : settings_.input == PixelFormat::Nv12 && EncodesInPlace() ? AV_PIX_FMT_NV12
                                                                                                 : AV_PIX_FMT_YUV420P;
    AvCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return false;
    context->width = settings_.width;
    context->height = settings_.height;
    context->pix_fmt = pixelFormat;
    // One tick is one frame, which is why nextPts_ can simply count pictures.
    context->time_base = AVRational{settings_.fpsDenominator, settings_.fpsNumerator};
    context->framerate = AVRational{settings_.fpsNumerator, settings_.fpsDenominator};
    context->bit_rate = settings_.bitRate;
    context->rc_max_rate = settings_.bitRate;
    context->rc_buffer_size = static_cast<int>(settings_.bitRate);              // one second of VBV buffer
    // A rate of 30/1 gives 60 pictures; 30000/1001 rounds 59.94 down to 59.
    context->gop_size = 2 * settings_.fpsNumerator / settings_.fpsDenominator;  // an IDR at least every 2 s
    // Without B-frames pictures come out in the order they went in, with no reordering delay.
    context->max_b_frames = 0;
    context->thread_count = 1;
    // Makes the encoder fill extradata, which is copied into sequenceHeader_ below.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (codec->capabilities & AV_CODEC_CAP_DR1) {
        // The context holds a plain pointer to the pool, so packetPool_ has to stay in place while
        // the context is open.
        context->opaque = packetPool_.get();
        context->get_encode_buffer = &H264Encoder::GetPacketBuffer;
    }

    AVDictionary* options = nullptr;
    if (!PrepareCodec(context.get(), &options)) {
        av_dict_free(&options);
        return false;
    }
    const int result = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);  // what the encoder did not consume
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        NUV_LOG_ERROR(stringf("Failed to open %s for %dx%d at %lld bit/s: %s", codecName, settings_.width,
                              settings_.height, static_cast<long long>(settings_.bitRate), AvErrorText(result, text)),
                      "H264Encoder::Open");
        return false;
    }
    AvFramePtr frame(av_frame_alloc());
    AvPacketPtr packet(av_packet_alloc());
    if (!frame || !packet || !wrapped_) return false;
    frame->format = pixelFormat;
    frame->width = settings_.width;
    frame->height = settings_.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    sequenceHeader_.assign(context->extradata, context->extradata + context->extradata_size);
    context_ = std::move(context);
    frame_ = std::move(frame);
    packet_ = std::move(packet);
    return true;
}

// A null context_ marks the encoder as closed: Encode then fails and Drain returns at once. The
// settings and the picture counter survive.
void H264Encoder::Close() {
    context_.reset();
    frame_.reset();
    packet_.reset();
    sequenceHeader_.clear();
}

H264Encoder::Result H264Encoder::Encode(const VideoFrameView& frame, std::vector<EncodedFrame>* out) {
    if (!context_) return Result::Failed;
    const bool inPlace = EncodesInPlace();
    const int64_t pts = nextPts_;
    if (inPlace ? !WrapInput(frame, pts) : !converter_.Convert(frame.data, frame.length, frame_.get()))
        return Result::BadFrame;
    // A new IDR is due on request, when the interval has passed, or when frame times jump
    // backwards, which would otherwise put off the next one until they caught up.
    const bool forceIdr = idrRequested_ || frame.time < lastIdrTime_ || frame.time - lastIdrTime_ >= kMaxIdrInterval;
    // Counted only after the input was accepted, so a bad frame uses up no number and no slot in
    // times_.
    ++nextPts_;
    times_[static_cast<size_t>(pts) % kTimesRing] = {pts, frame.time, frame.duration};
    pictures_.clear();
    const Result result = Send(inPlace ? wrapped_.get() : frame_.get(), pts, forceIdr);
    // Drops only this reference. If the encoder still needs the picture, its own reference keeps
    // the caller's bytes held.
    av_frame_unref(wrapped_.get());
    // idrRequested_ is still set on this path, so a failed IDR is asked for again with the next
    // picture.
    if (result != Result::Ok) return result;
    idrRequested_ = false;
    if (forceIdr) lastIdrTime_ = frame.time;  // pinned to the request: the picture may come out later
    Collect(out);
    return Result::Ok;
}

H264Encoder::Result H264Encoder::Drain(std::vector<EncodedFrame>* out) {
    if (!context_) return Result::Ok;
    pictures_.clear();
    // A null frame starts the flush. The context accepts no further input after that, hence the
    // Close and the new Open below.
    avcodec_send_frame(context_.get(), nullptr);
    const Result result = Receive();
    // Pictures received before an error are still handed out.
    Collect(out);
    Close();
    if (result != Result::Ok) return result;
    return Open(settings_) ? Result::Ok : Result::Failed;
}

// Only libx264 reads the caller's memory directly, and only for unscaled NV12 or I420; everything
// else goes through the converter.
bool H264Encoder::EncodesInPlace() const {
    const bool scaled = (settings_.inputWidth != 0 && settings_.inputWidth != settings_.width) ||
                        (settings_.inputHeight != 0 && settings_.inputHeight != settings_.height);
    return settings_.backend == nullptr && !scaled &&
           (settings_.input == PixelFormat::Nv12 || settings_.input == PixelFormat::I420);
}

bool H264Encoder::WrapInput(const VideoFrameView& view, int64_t pts) {
    const auto layout = RawFrameLayout::Of(PixelConverter::RawFormatOf(settings_.input), settings_.width,
                                           settings_.height, settings_.inputStride);
    if (!layout || view.data == nullptr) return false;
    if (view.length < layout->minimumLength) {
        NUV_LOG_ERROR(stringf("Frame too short: %zu bytes, %zu needed", view.length, layout->minimumLength),
                      "H264Encoder::WrapInput");
        return false;
    }
    AVFrame* frame = wrapped_.get();
    av_frame_unref(frame);
    // libavcodec may keep the frame beyond this call: it holds the bytes,
    // through a copy of the hold that stays in place until it is released.
    FrameHold& hold = holds_[static_cast<size_t>(pts) % kTimesRing];
    hold = view.hold;
    // Taken before the buffer exists, so that the release in its free callback always has a
    // matching acquire.
    if (hold.acquire) hold.acquire(hold.owner);
    // The callback runs when the last reference goes, which may be during a later call. The
    // read-only flag tells libavcodec not to write into the caller's bytes.
    frame->buf[0] = av_buffer_create(
        const_cast<uint8_t*>(view.data), view.length,
        [](void* opaque, uint8_t*) {
            const auto* held = static_cast<const FrameHold*>(opaque);
            if (held->release) held->release(held->owner);
        },
        &hold, AV_BUFFER_FLAG_READONLY);
    if (frame->buf[0] == nullptr) {
        // A failed av_buffer_create does not run the callback, so the hold is released by hand.
        if (hold.release) hold.release(hold.owner);
        return false;
    }
    frame->format = settings_.input == PixelFormat::Nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    frame->width = settings_.width;
    frame->height = settings_.height;
    // The planes all point into the one buffer, so the single reference in buf[0] covers them.
    for (int i = 0; i < layout->planes; ++i) {
        frame->data[i] = const_cast<uint8_t*>(view.data) + layout->offsets[i];
        frame->linesize[i] = layout->strides[i];
    }
    return true;
}

H264Encoder::Result H264Encoder::Send(AVFrame* input, int64_t pts, bool forceIdr) {
    input->pts = pts;
    input->pict_type = forceIdr ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (settings_.backend != nullptr) {
        std::string why;
        AVFrame* uploaded = settings_.backend->Upload(input, &why);
        if (uploaded == nullptr) {
            NUV_LOG_ERROR(stringf("Failed to hand frame %lld to %s: %s", static_cast<long long>(pts),
                                  settings_.backend->CodecName(), why.c_str()),
                          "H264Encoder::Encode");
            return Result::Failed;
        }
        // A device copy is a separate frame, so it needs the stamp and the picture type set as
        // well; the stamp is what Collect looks up.
        if (uploaded != input) {
            uploaded->pts = input->pts;
            uploaded->pict_type = input->pict_type;
        }
        input = uploaded;
    }
    const int result = avcodec_send_frame(context_.get(), input);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        NUV_LOG_ERROR(stringf("Failed to send frame %lld to %s: %s", static_cast<long long>(pts), CodecName(),
                              AvErrorText(result, text)),
                      "H264Encoder::Encode");
        return Result::Failed;
    }
    // Emptying the encoder after each send leaves it ready to take the next picture.
    const Result received = Receive();
    std::string why;
    if (received == Result::Ok && settings_.backend != nullptr && !settings_.backend->Healthy(&why)) {
        NUV_LOG_ERROR(stringf("%s stopped encoding: %s", CodecName(), why.c_str()), "H264Encoder::Encode");
        return Result::Failed;
    }
    return received;
}

void H264Encoder::Collect(std::vector<EncodedFrame>* out) {
    for (Picture& picture : pictures_) {
        EncodedFrame frame;
        FrameTimes& times = times_[static_cast<size_t>(picture.pts) % kTimesRing];
        // The slot may have been reused by a picture kTimesRing later, so the stamp has to match;
        // otherwise the output keeps the default times.
        if (picture.pts >= 0 && times.pts == picture.pts) {
            frame.time = times.time;
            frame.duration = times.duration;
            // Marks the entry as used, so a second packet with the same stamp does not take the
            // times again.
            times.pts = -1;
        }
        frame.keyFrame = picture.keyFrame;
        frame.bytes = std::move(picture.bytes);
        out->push_back(std::move(frame));
    }
}

// Serves libavcodec's request for packet memory from a pool, so buffers are reused from picture to
// picture. The pool is replaced when a packet outgrows it: a need of 300000 bytes exceeds the
// initial 262144 and leads to buffers of 600000.
int H264Encoder::GetPacketBuffer(AVCodecContext* context, AVPacket* packet, int) {
    constexpr size_t kInitialSize = size_t{256} * 1024;  // a 720p IDR at 3 Mbit/s takes well under half
    auto* pool = static_cast<PacketPool*>(context->opaque);
    const size_t needed = static_cast<size_t>(packet->size) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!pool->pool || pool->size < needed) {
        const size_t size = std::max(kInitialSize, needed * 2);
        pool->pool.reset(av_buffer_pool_init(size, nullptr));
        // A size of 0 after a failed allocation makes the next request try again.
        pool->size = pool->pool ? size : 0;
        if (!pool->pool) return AVERROR(ENOMEM);
    }
    packet->buf = av_buffer_pool_get(pool->pool.get());
    if (packet->buf == nullptr) return AVERROR(ENOMEM);
    packet->data = packet->buf->data;
    // libavcodec requires zeroed padding after the data, because bitstream readers may read past
    // the end.
    std::memset(packet->data + packet->size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    return 0;
}

H264Encoder::Result H264Encoder::Receive() {
    for (;;) {
        const int result = avcodec_receive_packet(context_.get(), packet_.get());
        // EAGAIN means that more input is needed and EOF that a flush is complete; both end the
        // loop normally.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return Result::Ok;
        if (result < 0) {
            char text[AV_ERROR_MAX_STRING_SIZE];
            NUV_LOG_ERROR(stringf("Failed to receive packet from %s: %s", CodecName(), AvErrorText(result, text)),
                          "H264Encoder::Receive");
            return Result::Failed;
        }
        Picture picture;
        // Reuses a vector handed back through Recycle, so the copy below allocates only when its
        // capacity is too small.
        if (!spare_.empty()) {
            picture.bytes = std::move(spare_.back());
            spare_.pop_back();
        }
        picture.bytes.assign(packet_->data, packet_->data + packet_->size);
        picture.pts = packet_->pts;
        picture.keyFrame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
        // libx264 needs no such step, as repeat-headers already puts the parameter sets in the
        // stream.
        if (settings_.backend != nullptr && picture.keyFrame) PrependParameterSets(&picture);
        pictures_.push_back(std::move(picture));
        av_packet_unref(packet_.get());
    }
}

// The first NAL unit type of an Annex B picture; -1 when it holds no start code.
static int FirstNalType(const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        // The low five bits hold the type, so 0x67 gives 7. A four-byte start code is matched from
        // its second zero.
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return bytes[i + 3] & 0x1F;
    }
    return -1;
}

void H264Encoder::PrependParameterSets(Picture* picture) const {
    constexpr int kSps = 7;
    constexpr int kAccessUnitDelimiter = 9;
    const int first = FirstNalType(picture->bytes);
    // A picture that opens with parameter sets needs no second copy, and an access unit delimiter
    // has to remain first in its access unit.
    if (first == kSps || first == kAccessUnitDelimiter || sequenceHeader_.empty()) return;
    picture->bytes.insert(picture->bytes.begin(), sequenceHeader_.begin(), sequenceHeader_.end());
}

const char* H264Encoder::CodecName() const {
    return settings_.backend != nullptr ? settings_.backend->CodecName() : "libx264";
}

void H264Encoder::Recycle(std::vector<uint8_t>&& bytes) {
    // Reserves the full limit once, so later returns do not reallocate the list.
    if (spare_.capacity() < kMaxSpareBuffers) spare_.reserve(kMaxSpareBuffers);
    // Beyond the limit, or without any capacity, the buffer is not moved from and stays with the
    // caller.
    if (spare_.size() < kMaxSpareBuffers && bytes.capacity() > 0) spare_.push_back(std::move(bytes));
}
