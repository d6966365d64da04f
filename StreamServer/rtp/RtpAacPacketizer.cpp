/*
 * Cuts one AAC access unit into RTP packets: SetFrame keeps the caller's pointer and rewinds the
 * offset, and each NextPacket call copies the next chunk behind a fresh header until the offset
 * reaches the unit's length.
 */
#include "StreamServer/rtp/RtpAacPacketizer.h"

#include <algorithm>
#include <cstring>

bool RtpAacPacketizer::SetFrame(const uint8_t* data, uint32_t length, uint32_t timestamp, uint32_t ssrc) {
    const bool usable = data != nullptr && length > 0 && length <= kMaxAccessUnitSize;
    accessUnit = usable ? data : nullptr;
    accessUnitLength = usable ? length : 0;
    offset = 0;
    header.timestamp = timestamp;
    header.ssrc = ssrc;
    return usable;
}

uint32_t RtpAacPacketizer::NextPacket(uint16_t& sequenceNumber, uint8_t* packet) {
    // After a rejected SetFrame both values are 0, so no packet is written and no sequence number
    // is used.
    if (offset >= accessUnitLength) return 0;
    const uint32_t chunk = std::min(kMaxPayloadSize, accessUnitLength - offset);
    header.marker = offset + chunk == accessUnitLength ? 1 : 0;
    header.sequenceNumber = sequenceNumber++;
    header.WriteTo(packet);
    packet[12] = 0x00;
    packet[13] = 0x10;
    // A 1000-byte unit gives 0x1F 0x40: 1000 << 3 is 0x1F40, its low three bits the zero index.
    packet[14] = static_cast<uint8_t>((accessUnitLength >> 5) & 0xFF);
    packet[15] = static_cast<uint8_t>((accessUnitLength << 3) & 0xFF);
    std::memcpy(packet + kHeaderSize, accessUnit + offset, chunk);
    offset += chunk;
    return chunk + kHeaderSize;
}
