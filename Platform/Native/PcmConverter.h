// Converts 16-bit interleaved PCM between rates and channel counts
// (libswresample), for a microphone that does not offer the format the
// reader was asked for. Plain C++; used by one reader thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct SwrContext;

class PcmConverter {
public:
    // Null when libswresample refuses the pair of formats.
    static std::unique_ptr<PcmConverter> Create(uint32_t inRate, uint32_t inChannels, uint32_t outRate,
                                                uint32_t outChannels);
    ~PcmConverter();

    uint32_t InChannels() const { return inChannels_; }
    uint32_t OutChannels() const { return outChannels_; }
    // Output frames that `inFrames` more input frames can give at most.
    int MaxOutputFrames(int inFrames);
    // Converts inFrames frames into out (room for capacityFrames); the frames
    // written, or -1 on failure. May hold back a few frames for the next
    // call, as resampling needs.
    int Convert(const uint8_t* in, int inFrames, uint8_t* out, int capacityFrames);

private:
    PcmConverter(SwrContext* context, uint32_t inChannels, uint32_t outChannels);

    struct SwrDeleter {
        void operator()(SwrContext* context) const;
    };
    std::unique_ptr<SwrContext, SwrDeleter> context_;
    uint32_t inChannels_, outChannels_;
};
