// What the RTSP server needs of the video stream: its SSRC and the parameter
// sets for the SDP. Filled by the video streamer; zero-filled before.
#pragma once

#include <cstdint>

#include "StreamServer/rtp/SpsPps.h"

struct VideoStreamInfo {
    uint32_t ssrc;
    uint8_t sps[kParameterSetCapacity];
    uint8_t pps[kParameterSetCapacity];
    int32_t spsLength;
    int32_t ppsLength;
};
