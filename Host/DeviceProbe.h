// Whether the machine has a camera and a microphone of its own, for the
// host's automatic choice of capture devices. Main's thread only.
#pragma once

class DeviceProbe {
public:
    // A /dev/video* node that reports video capture.
    static bool HasCamera();
    // An ALSA capture PCM (/dev/snd/pcmC*D*c).
    static bool HasMicrophone();
};
