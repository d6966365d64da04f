// What the RTSP server needs of the audio stream: its SSRC, the clock rate
// and the 2-byte AAC AudioSpecificConfig (read as a big-endian number).
// Filled by the audio streamer; zero-filled before.
#pragma once

#include <cstdint>

struct AudioStreamInfo {
    uint32_t ssrc;
    uint32_t sampleRate;
    uint16_t audioConfig;
};
