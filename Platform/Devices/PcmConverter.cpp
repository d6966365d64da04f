/*
 * Resamples and remixes 16-bit PCM through one libswresample context. Convert locks the input,
 * allocates for the most frames the context could return, converts, and then sets the length to
 * what was written. The context carries resampling state from call to call, so an instance serves
 * one continuous stream, fed in order.
 */
#include "Platform/Devices/PcmConverter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

void PcmConverter::SwrDeleter::operator()(SwrContext* context) const { swr_free(&context); }

std::unique_ptr<PcmConverter> PcmConverter::Create(UINT32 inRate, UINT32 inChannels, UINT32 outRate,
                                                   UINT32 outChannels) {
    if (inRate == 0 || outRate == 0 || inChannels == 0 || outChannels == 0) return nullptr;
    AVChannelLayout inLayout{}, outLayout{};
    // Only channel counts are known, so libswresample gets the default speaker layout for each
    // count.
    av_channel_layout_default(&inLayout, static_cast<int>(inChannels));
    av_channel_layout_default(&outLayout, static_cast<int>(outChannels));
    SwrContext* context = nullptr;
    int result = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, static_cast<int>(outRate), &inLayout,
                                     AV_SAMPLE_FMT_S16, static_cast<int>(inRate), 0, nullptr);
    // The context has its own copies of the layouts by now, so they are released before the result
    // is checked.
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (result < 0 || context == nullptr || swr_init(context) < 0) {
        swr_free(&context);
        return nullptr;
    }
    return std::unique_ptr<PcmConverter>(new PcmConverter(context, inChannels, outChannels));
}

PcmConverter::PcmConverter(SwrContext* context, UINT32 inChannels, UINT32 outChannels)
    : context_(context), inChannels_(inChannels), outChannels_(outChannels) {}

PcmConverter::~PcmConverter() = default;

ComPtr<IMFSample> PcmConverter::Convert(IMFSample* input) {
    ComPtr<IMFMediaBuffer> in;
    if (input == nullptr || FAILED(input->ConvertToContiguousBuffer(in.GetAddressOf()))) return nullptr;
    BYTE* inData = nullptr;
    DWORD inLength = 0;
    if (FAILED(in->Lock(&inData, nullptr, &inLength))) return nullptr;
    // A frame is one 16-bit sample per channel: 1920 bytes of stereo are 480 frames. A trailing
    // partial frame is ignored.
    const int inFrames = static_cast<int>(inLength / (2 * inChannels_));
    // An upper bound that includes frames held back by earlier calls.
    const int capacity = swr_get_out_samples(context_.get(), inFrames);
    ComPtr<IMFMediaBuffer> out;
    ComPtr<IMFSample> result;
    // Stays negative when no conversion ran, so one check after the unlock covers both kinds of
    // failure.
    int written = -1;
    if (capacity >= 0 && SUCCEEDED(MFCreateMemoryBuffer(static_cast<DWORD>(capacity) * 2 * outChannels_ + 2,
                                                        out.GetAddressOf()))) {
        BYTE* outData = nullptr;
        out->Lock(&outData, nullptr, nullptr);
        const uint8_t* inPlanes[] = {inData};
        uint8_t* outPlanes[] = {outData};
        written = swr_convert(context_.get(), outPlanes, capacity, inPlanes, inFrames);
        out->Unlock();
    }
    in->Unlock();
    if (written < 0 || FAILED(MFCreateSample(result.GetAddressOf()))) return nullptr;
    out->SetCurrentLength(static_cast<DWORD>(written) * 2 * outChannels_);
    result->AddBuffer(out.Get());
    LONGLONG time = 0;
    // An input without a time stamp yields an output without one.
    if (SUCCEEDED(input->GetSampleTime(&time))) result->SetSampleTime(time);
    return result;
}
