// Converts 16-bit interleaved PCM between rates and channel counts
// (libswresample), for a microphone that does not offer the format the
// reader was asked for. Used by one reader thread at a time.
#pragma once

#include <memory>

#include "Platform/Media/Sample.h"

struct SwrContext;

class PcmConverter {
public:
    // Null when libswresample refuses the pair of formats.
    static std::unique_ptr<PcmConverter> Create(UINT32 inRate, UINT32 inChannels, UINT32 outRate, UINT32 outChannels);
    ~PcmConverter();

    // A new sample with the converted PCM of `input` (same time stamp),
    // written straight into its buffer; null on failure. May hold back a few
    // frames for the next call, as resampling needs.
    ComPtr<IMFSample> Convert(IMFSample* input);

private:
    PcmConverter(SwrContext* context, UINT32 inChannels, UINT32 outChannels);

    struct SwrDeleter {
        void operator()(SwrContext* context) const;
    };
    std::unique_ptr<SwrContext, SwrDeleter> context_;
    UINT32 inChannels_, outChannels_;
};
