// The alsa-lib calls a microphone makes while it streams, behind an
// interface so tests can provoke the failures a real device shows (an
// overrun, a device unplugged). The default forwards to alsa-lib.
// Implementations are used by one reader thread at a time.
#pragma once

#include <alsa/asoundlib.h>

#include <memory>

class AlsaCaptureCalls {
public:
    virtual ~AlsaCaptureCalls() = default;

    static std::shared_ptr<AlsaCaptureCalls> System();

    virtual int Wait(snd_pcm_t* pcm, int timeoutMs) { return snd_pcm_wait(pcm, timeoutMs); }
    virtual snd_pcm_sframes_t ReadInterleaved(snd_pcm_t* pcm, void* data, snd_pcm_uframes_t frames) {
        return snd_pcm_readi(pcm, data, frames);
    }
    virtual int Recover(snd_pcm_t* pcm, int error) { return snd_pcm_recover(pcm, error, 1); }
    virtual int Start(snd_pcm_t* pcm) { return snd_pcm_start(pcm); }
    // Stops the PCM and drops the frames it holds.
    virtual int Drop(snd_pcm_t* pcm) { return snd_pcm_drop(pcm); }
    // The time of the last period update and the frames available then.
    virtual int HTimestamp(snd_pcm_t* pcm, snd_pcm_uframes_t* avail, snd_htimestamp_t* tstamp) {
        return snd_pcm_htimestamp(pcm, avail, tstamp);
    }
};
