// ALSA's PCM devices: the capture ones as activation objects (`default`
// first when it opens for capture, then each card's capture devices, read
// through plughw so 16-bit PCM is always available) and the playback
// endpoints by name.
#pragma once

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

#include "Platform/Media/Activate.h"

class AlsaDeviceList {
public:
    static std::vector<ComPtr<IMFActivate>> CaptureDevices();
    // PCM names, `default` first when it opens for playback.
    static std::vector<std::string> PlaybackEndpoints();

private:
    struct HardwareDevice {
        std::string name;  // hw:CARD,DEVICE
        std::string friendlyName;
    };
    static std::vector<HardwareDevice> Hardware(snd_pcm_stream_t stream);
};
