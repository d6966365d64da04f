// An open ALSA PCM (snd_pcm_t) with its hardware set-up: 16-bit interleaved
// PCM at a rate and channel count, in periods of 20 ms. Used by one thread
// at a time.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>
#include <string>

class AlsaPcm {
public:
    struct Format {
        unsigned sampleRate = 0;
        unsigned channels = 0;
    };
    struct Closer {
        void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
    };
    using Handle = std::unique_ptr<snd_pcm_t, Closer>;
    // Periods of 20 ms: the reader wakes once per period.
    static constexpr unsigned kPeriodsPerSecond = 50;

    // alsa-lib's own messages go to stderr; ours go to the log instead.
    static void QuietLibraryMessages();
    // Non-blocking open; null when the PCM cannot be opened for that stream.
    static Handle Open(const std::string& name, snd_pcm_stream_t stream);
    // The PCM's own choice: 2 channels when it has them (else its minimum),
    // the rate nearest 48000 Hz; false when it cannot do 16-bit PCM.
    static bool Preferred(snd_pcm_t* pcm, Format* format);
    // Sets the format exactly (about 500 ms of buffer), asks for period time
    // stamps on CLOCK_MONOTONIC and prepares the PCM; a negative ALSA error
    // on failure.
    static int Configure(snd_pcm_t* pcm, const Format& format);
};
