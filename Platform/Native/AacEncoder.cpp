/*
 * Turns interleaved 16-bit PCM into AAC access units through libavcodec. Push only appends bytes;
 * Next asks the encoder for a finished unit first and, when there is none, has SendFrame convert
 * and submit another 1024 samples, until a unit appears or the buffer runs short. Open must have
 * succeeded before Next or Drain can deliver. Drain ends the stream with a short frame and a
 * flush, then reopens with the settings Open stored, so timestamps and unit numbers start again at
 * 0.
 */
#include "Platform/Native/AacEncoder.h"

#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "Logging/PlogHelper.h"
#include "Platform/Native/AvLogBridge.h"
#include "Logging/stringf.h"

namespace {

// Six channels arrive in the wave order FL FR FC LFE BL BR.
AVChannelLayout LayoutFor(int channels) {
    // These layouts carry no allocated channel map, so returning and assigning the struct by value
    // is enough and nothing has to be released.
    AVChannelLayout layout{};
    if (channels == 6) {
        layout = AV_CHANNEL_LAYOUT_5POINT1_BACK;
    } else {
        av_channel_layout_default(&layout, channels);
    }
    return layout;
}

}  // namespace

bool AacEncoder::Open(int sampleRate, int channels, int64_t bitRate) {
    sampleRate_ = sampleRate;
    channels_ = channels;
    bitRate_ = bitRate;
    // Dropped before anything can fail, so after an unsuccessful Open IsOpen reports false instead
    // of showing the previous encoder.
    context_.reset();
    AvLogBridge::Install();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    AvCodecContextPtr context(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context) return false;
    context->sample_rate = sampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->ch_layout = LayoutFor(channels);
    context->bit_rate = bitRate;
    context->profile = FF_PROFILE_AAC_LOW;
    context->time_base = AVRational{1, sampleRate};
    // Puts the AudioSpecificConfig into extradata, from which config_ is filled below.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(context.get(), codec, nullptr);
    SwrContext* resampler = nullptr;
    if (result >= 0) {
        // Rate and layout are the same on both sides: only interleaved S16 becomes planar float.
        // With no rate change nothing is held back, which is why SendFrame can insist on as many
        // samples out as in.
        result = swr_alloc_set_opts2(&resampler, &context->ch_layout, AV_SAMPLE_FMT_FLTP, sampleRate,
                                     &context->ch_layout, AV_SAMPLE_FMT_S16, sampleRate, 0, nullptr);
    }
    // Takes ownership before swr_init is checked, so the error return below frees the context too.
    SwrContextPtr resamplerOwner(resampler);
    if (result >= 0) result = swr_init(resampler);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        NUV_LOG_ERROR(stringf("Failed to open AAC encoder for %d Hz, %d channels, %lld bit/s: %s", sampleRate, channels,
                              static_cast<long long>(bitRate), AvErrorText(result, text)),
                      "AacEncoder::Open");
        return false;
    }
    AvFramePtr frame(av_frame_alloc());
    AvPacketPtr packet(av_packet_alloc());
    if (!frame || !packet) return false;
    frame->format = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    frame->sample_rate = sampleRate;
    frame->nb_samples = kFrameSamples;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
    config_.assign(context->extradata, context->extradata + context->extradata_size);
    context_ = std::move(context);
    resampler_ = std::move(resamplerOwner);
    frame_ = std::move(frame);
    packet_ = std::move(packet);
    pcm_.clear();
    pcmStart_ = 0;
    nextPts_ = 0;
    unitIndex_ = 0;
    return true;
}

bool AacEncoder::Reset() {
    if (!context_) return false;
    // The native encoder cannot be flushed and reused: open a fresh one.
    return Open(sampleRate_, channels_, bitRate_);
}

void AacEncoder::Push(const uint8_t* data, size_t length) {
    if (pcmStart_ > 0) {  // drop the encoded prefix; callers drain after every push, so little is copied
        pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(pcmStart_));
        pcmStart_ = 0;
    }
    pcm_.insert(pcm_.end(), data, data + length);
}

bool AacEncoder::SendFrame(int samples) {
    // The encoder may still reference the buffers of the previous frame; this gives the frame its
    // own copy before swr_convert overwrites them.
    if (av_frame_make_writable(frame_.get()) < 0) return false;
    frame_->nb_samples = samples;
    const uint8_t* input = pcm_.data() + pcmStart_;
    const int converted = swr_convert(resampler_.get(), frame_->data, samples, &input, samples);
    if (converted != samples) return false;
    // Two bytes per sample and channel: 1024 stereo samples advance the start by 4096 bytes.
    pcmStart_ += static_cast<size_t>(samples) * 2 * channels_;
    frame_->pts = nextPts_;
    nextPts_ += samples;
    const int result = avcodec_send_frame(context_.get(), frame_.get());
    // Back to the full count, because av_frame_make_writable sizes a replacement buffer by
    // nb_samples.
    frame_->nb_samples = kFrameSamples;
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        NUV_LOG_ERROR(stringf("Failed to send %d samples to the AAC encoder: %s", samples, AvErrorText(result, text)),
                      "AacEncoder::SendFrame");
        return false;
    }
    return true;
}

AacEncoder::Result AacEncoder::Receive(AacUnit* unit) {
    const int result = avcodec_receive_packet(context_.get(), packet_.get());
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return Result::NeedInput;
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        NUV_LOG_ERROR(stringf("Failed to receive from the AAC encoder: %s", AvErrorText(result, text)),
                      "AacEncoder::Receive");
        return Result::Failed;
    }
    unit->bytes.assign(packet_->data, packet_->data + packet_->size);
    unit->index = unitIndex_++;
    av_packet_unref(packet_.get());
    return Result::Unit;
}

AacEncoder::Result AacEncoder::Next(AacUnit* unit) {
    if (!context_) return Result::Failed;
    for (;;) {
        const Result received = Receive(unit);
        if (received != Result::NeedInput) return received;
        // Example in stereo: 10000 buffered bytes are 2500 sample frames, so two full frames go in
        // and 452 samples wait for the next Push or for Drain.
        if (BufferedFrames() < static_cast<size_t>(kFrameSamples)) return Result::NeedInput;
        if (!SendFrame(kFrameSamples)) return Result::Failed;
    }
}

bool AacEncoder::Drain(std::vector<AacUnit>* units) {
    if (!context_) return false;
    AacUnit unit;
    Result result = Result::Unit;
    while ((result = Next(&unit)) == Result::Unit) units->push_back(unit);
    if (result == Result::Failed) return false;
    const auto left = static_cast<int>(BufferedFrames());
    if (left > 0 && !SendFrame(left)) return false;
    // A null frame starts the flush. The encoder takes no input after it, hence the Reset at the
    // end.
    avcodec_send_frame(context_.get(), nullptr);
    while ((result = Receive(&unit)) == Result::Unit) units->push_back(unit);
    if (result == Result::Failed) return false;
    return Reset();
}
