/*
 * Builds each frame at the tail of the caller's vector, so repeated calls leave whole frames back
 * to back in one buffer.
 */
#include "StreamServer/rtp/RtpInterleavedFrame.h"

#include <algorithm>

#include "StreamServer/rtcp/NetworkBytes.h"

void RtpInterleavedFrame::WriteHeader(uint8_t channel, uint16_t length, uint8_t* out) {
    out[0] = kMagic;
    out[1] = channel;
    NetworkBytes::Put16(out + 2, length);
}

bool RtpInterleavedFrame::Append(uint8_t channel, const uint8_t* packet, uint32_t size, std::vector<uint8_t>& out) {
    // Tested before out grows; the upper limit also makes the cast to 16 bits below lossless.
    if (packet == nullptr || size == 0 || size > kMaxPayloadSize) return false;
    const size_t at = out.size();
    out.resize(at + kHeaderSize + size);
    WriteHeader(channel, static_cast<uint16_t>(size), out.data() + at);
    std::copy(packet, packet + size, out.data() + at + kHeaderSize);
    return true;
}
