// Where a run's capture devices come from; the values of
// nuv_stream_server_set_source.
#pragma once

#include <cstdint>

enum class CaptureSource : int32_t {
    Auto = 0,    // the system's when it has every device asked for, else the built-in test devices
    System = 1,  // the system's (V4L2, ALSA) only
    Test = 2,    // the built-in test devices only
};

constexpr bool IsKnownCaptureSource(int32_t value) { return value >= 0 && value <= 2; }
