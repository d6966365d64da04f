// The 12-byte RTP fixed header both senders write. Plain value type; lives on
// the sender's thread.
#pragma once

#include <cstdint>

struct RtpHeader {
    static constexpr uint32_t kSize = 12;

    uint8_t version = 2;
    uint8_t padding = 0;
    uint8_t extension = 0;
    uint8_t csrcCount = 0;
    uint8_t marker = 0;
    uint8_t payloadType = 96;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;

    // Writes the wire form into out[0..11]; nothing when out is null.
    //   byte 0: V(2) P(1) X(1) CC(4)   byte 1: M(1) PT(7)
    //   bytes 2-3 sequence, 4-7 timestamp, 8-11 SSRC, big-endian
    void WriteTo(uint8_t* out) const;
};
