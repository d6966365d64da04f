#include "StreamServer/RtpAacPacketizer.h"

#include <algorithm>
#include <cstring>

uint32_t RtpAacPacketizer::ToRtpTimestamp(int64_t sampleTime, uint32_t sampleRate) {
    // Rounded to the nearest sample: sample times are whole 100-ns units, so
    // a frame boundary can sit just below its exact time. 128-bit product:
    // 100-ns times of months times 48000 overflow 64 bits.
    const __int128 scaled = static_cast<__int128>(sampleTime) * sampleRate + 5000000;
    __int128 ticks = scaled / 10000000;
    if (scaled % 10000000 < 0) --ticks;  // floor, so times before 0 keep their spacing
    return static_cast<uint32_t>(static_cast<unsigned __int128>(ticks));
}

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
    if (offset >= accessUnitLength) return 0;
    const uint32_t chunk = std::min(kMaxPayloadSize, accessUnitLength - offset);
    header.marker = offset + chunk == accessUnitLength ? 1 : 0;
    header.sequenceNumber = sequenceNumber++;
    header.WriteTo(packet);
    packet[12] = 0x00;
    packet[13] = 0x10;
    packet[14] = static_cast<uint8_t>((accessUnitLength >> 5) & 0xFF);
    packet[15] = static_cast<uint8_t>((accessUnitLength << 3) & 0xFF);
    std::memcpy(packet + kHeaderSize, accessUnit + offset, chunk);
    offset += chunk;
    return chunk + kHeaderSize;
}
