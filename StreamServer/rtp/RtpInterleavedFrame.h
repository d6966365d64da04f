// The frame that carries one RTP or RTCP packet over the RTSP connection
// (RFC 2326 section 10.12): '$', the channel, the 16-bit length, the packet.
// Bytes out; no socket. Stateless.
#pragma once

#include <cstdint>
#include <vector>

class RtpInterleavedFrame {
public:
    static constexpr uint32_t kHeaderSize = 4;
    static constexpr uint32_t kMaxPayloadSize = 0xFFFF;
    static constexpr uint8_t kMagic = '$';

    //   byte 0 '$' | byte 1 channel | bytes 2-3 length, big-endian
    static void WriteHeader(uint8_t channel, uint16_t length, uint8_t* out);
    // Appends one whole frame to out; false, with out unchanged, when the
    // packet is empty or longer than kMaxPayloadSize.
    static bool Append(uint8_t channel, const uint8_t* packet, uint32_t size, std::vector<uint8_t>& out);
};
