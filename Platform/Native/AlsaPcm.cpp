/*
 * Opens ALSA PCMs, picks a 16-bit interleaved format and installs it. Preferred and Configure both
 * start from the full parameter space that AnyParams loads and narrow it step by step, but only
 * Configure commits the result to the device. Configure asks for the exact rate and channel count,
 * so it should be given what Preferred found on the same hardware.
 */
#include "Platform/Native/AlsaPcm.h"

#include <mutex>

#include "Logging/LastFailure.h"

namespace {

struct HwParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

HwParams AnyParams(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) < 0) return nullptr;
    // Owned from here on, so the failing return below frees the container too.
    HwParams owned(params);
    if (snd_pcm_hw_params_any(pcm, params) < 0) return nullptr;
    return owned;
}

constexpr unsigned kPreferredRate = 48000;
constexpr unsigned kPreferredChannels = 2;

struct SwParamsFree {
    void operator()(snd_pcm_sw_params_t* params) const { snd_pcm_sw_params_free(params); }
};

// A PCM that cannot stamp on CLOCK_MONOTONIC is stamped at the read instead.
void StampOnMonotonicClock(snd_pcm_t* pcm) {
    snd_pcm_sw_params_t* raw = nullptr;
    if (snd_pcm_sw_params_malloc(&raw) < 0) return;
    const std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> params(raw);
    // Loads the values in force, so that only the two stamp settings change.
    if (snd_pcm_sw_params_current(pcm, raw) < 0) return;
    if (snd_pcm_sw_params_set_tstamp_mode(pcm, raw, SND_PCM_TSTAMP_ENABLE) < 0) return;
    if (snd_pcm_sw_params_set_tstamp_type(pcm, raw, SND_PCM_TSTAMP_TYPE_MONOTONIC) < 0) return;
    // Nothing before this call alters the PCM, so each early return above leaves its software
    // parameters as they were.
    snd_pcm_sw_params(pcm, raw);
}

void QuietHandler(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void AlsaPcm::QuietLibraryMessages() {
    static std::once_flag once;
    // The handler belongs to the whole library, so it is set once however many PCMs are opened.
    std::call_once(once, [] { snd_lib_error_set_handler(QuietHandler); });
}

AlsaPcm::Handle AlsaPcm::Open(const std::string& name, snd_pcm_stream_t stream) {
    QuietLibraryMessages();
    snd_pcm_t* pcm = nullptr;
    // Non-blocking mode makes the open fail at once on a busy device instead of waiting, and it
    // stays in force for later reads.
    const int opened = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
    if (opened < 0) {
        // Kept for the host's hint (a device another program holds, a missing audio group).
        if (stream == SND_PCM_STREAM_CAPTURE) LastFailure::Record(LastFailure::Area::Microphone, -opened, name);
        return nullptr;
    }
    return Handle(pcm);
}

bool AlsaPcm::Preferred(snd_pcm_t* pcm, Format* format) {
    HwParams params = AnyParams(pcm);
    if (!params) return false;
    if (snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return false;
    if (snd_pcm_hw_params_set_format(pcm, params.get(), SND_PCM_FORMAT_S16_LE) < 0) return false;
    unsigned channels = kPreferredChannels;
    // The test leaves the parameter space unchanged. When stereo is refused, channels is
    // overwritten with the minimum, for example 1 on a mono microphone.
    if (snd_pcm_hw_params_test_channels(pcm, params.get(), channels) < 0 &&
        snd_pcm_hw_params_get_channels_min(params.get(), &channels) < 0)
        return false;
    if (snd_pcm_hw_params_set_channels(pcm, params.get(), channels) < 0) return false;
    unsigned rate = kPreferredRate;
    // The rate is written back: a device that reaches no higher than 44100 Hz yields 44100.
    if (snd_pcm_hw_params_set_rate_near(pcm, params.get(), &rate, nullptr) < 0) return false;
    *format = Format{rate, channels};
    return true;
}

// The first negative result skips the steps after it and is returned.
int AlsaPcm::Configure(snd_pcm_t* pcm, const Format& format) {
    HwParams params = AnyParams(pcm);
    if (!params) return -ENOMEM;
    int result = snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
    if (result >= 0) result = snd_pcm_hw_params_set_format(pcm, params.get(), SND_PCM_FORMAT_S16_LE);
    if (result >= 0) result = snd_pcm_hw_params_set_channels(pcm, params.get(), format.channels);
    if (result >= 0) result = snd_pcm_hw_params_set_rate(pcm, params.get(), format.sampleRate, 0);
    // At 48000 Hz the period is 960 frames and the buffer 24000, room for 25 periods; the device
    // may settle on sizes near these.
    snd_pcm_uframes_t period = format.sampleRate / kPeriodsPerSecond;
    snd_pcm_uframes_t buffer = format.sampleRate / 2;
    if (result >= 0) result = snd_pcm_hw_params_set_period_size_near(pcm, params.get(), &period, nullptr);
    if (result >= 0) result = snd_pcm_hw_params_set_buffer_size_near(pcm, params.get(), &buffer);
    if (result >= 0) result = snd_pcm_hw_params(pcm, params.get());
    // Has to follow snd_pcm_hw_params, which resets the software parameters to defaults.
    if (result >= 0) StampOnMonotonicClock(pcm);
    if (result >= 0) result = snd_pcm_prepare(pcm);
    return result;
}
