/*
 * Converts interleaved 16-bit PCM between sample rates and channel counts with libswresample.
 * Create builds the configured context or returns null; callers then size their output with
 * MaxOutputFrames and pass successive blocks to Convert, whose context carries resampler state
 * from one block to the next.
 */
#include "Platform/Native/PcmConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

void PcmConverter::SwrDeleter::operator()(SwrContext* context) const { swr_free(&context); }

std::unique_ptr<PcmConverter> PcmConverter::Create(uint32_t inRate, uint32_t inChannels, uint32_t outRate,
                                                   uint32_t outChannels) {
    if (inRate == 0 || outRate == 0 || inChannels == 0 || outChannels == 0) return nullptr;
    AVChannelLayout inLayout{}, outLayout{};
    av_channel_layout_default(&inLayout, static_cast<int>(inChannels));
    av_channel_layout_default(&outLayout, static_cast<int>(outChannels));
    SwrContext* context = nullptr;
    int result = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(outRate), &inLayout,
                                     AV_SAMPLE_FMT_S16, static_cast<int>(inRate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (result < 0 || context == nullptr || swr_init(context) < 0) {
        // Also correct when allocation failed, since swr_free accepts a null context.
        swr_free(&context);
        return nullptr;
    }
    return std::unique_ptr<PcmConverter>(new PcmConverter(context, inChannels, outChannels));
}

PcmConverter::PcmConverter(SwrContext* context, uint32_t inChannels, uint32_t outChannels)
    : context_(context), inChannels_(inChannels), outChannels_(outChannels) {}

PcmConverter::~PcmConverter() = default;

// An upper bound that includes samples still held from earlier calls, so it can exceed the plain
// rate ratio.
int PcmConverter::MaxOutputFrames(int inFrames) { return swr_get_out_samples(context_.get(), inFrames); }

int PcmConverter::Convert(const uint8_t* in, int inFrames, uint8_t* out, int capacityFrames) {
    const uint8_t* inPlanes[] = {in};
    uint8_t* outPlanes[] = {out};
    // Interleaved audio needs just one plane pointer per side. Returns frames per channel, or a
    // negative error; output beyond capacityFrames stays buffered in the context.
    return swr_convert(context_.get(), outPlanes, capacityFrames, inPlanes, inFrames);
}
