// Big-endian (network order) reads and writes of 16- and 32-bit fields at a
// byte pointer, for the RTP and RTCP wire layouts. Callers check the bounds.
#pragma once

#include <cstdint>

struct NetworkBytes {
    static void Put16(uint8_t* out, uint16_t value) {
        out[0] = static_cast<uint8_t>(value >> 8);
        out[1] = static_cast<uint8_t>(value);
    }
    static void Put32(uint8_t* out, uint32_t value) {
        Put16(out, static_cast<uint16_t>(value >> 16));
        Put16(out + 2, static_cast<uint16_t>(value));
    }
    static uint16_t Get16(const uint8_t* in) { return static_cast<uint16_t>(in[0] << 8 | in[1]); }
    static uint32_t Get32(const uint8_t* in) { return static_cast<uint32_t>(Get16(in)) << 16 | Get16(in + 2); }
};
