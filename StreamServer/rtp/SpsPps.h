// SPS and PPS in start-code form (00 00 00 01 + NAL unit) with their lengths.
#pragma once

#include <cstdint>

constexpr int kParameterSetCapacity = 1000;

struct SpsPps {
    uint8_t sps[kParameterSetCapacity];
    uint8_t pps[kParameterSetCapacity];
    int32_t spsLength;
    int32_t ppsLength;
};
