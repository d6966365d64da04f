// Puts one raw AAC access unit into RTP packets of the RFC 3640 AAC-hbr mode
// (SizeLength 13, IndexLength 3): one AU per packet, or, for an AU larger than
// kMaxPayloadSize, fragments that each carry the AU header with the whole AU
// size, the marker only on the last. Writes into a packet buffer the caller
// owns; no socket, no allocation. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "StreamServer/rtp/RtpHeader.h"

class RtpAacPacketizer {
public:
    static constexpr uint32_t kPacketBufferSize = 1314;
    // RTP header, AU-headers-length (2 bytes), one AU header (2 bytes).
    static constexpr uint32_t kHeaderSize = RtpHeader::kSize + 4;
    static constexpr uint32_t kMaxPayloadSize = kPacketBufferSize - kHeaderSize;
    // The largest AU the 13-bit AU-size field can describe.
    static constexpr uint32_t kMaxAccessUnitSize = (1u << 13) - 1;

    // Starts an access unit; false, with nothing to send, when it is empty or
    // larger than kMaxAccessUnitSize. The AU must outlive its packetizing.
    bool SetFrame(const uint8_t* data, uint32_t length, uint32_t timestamp, uint32_t ssrc);
    // Moves the current AU to another RTP timestamp before its first packet.
    void SetTimestamp(uint32_t timestamp) { header.timestamp = timestamp; }
    // 96 unless set (the standard profile's audio is 97).
    void SetPayloadType(uint8_t payloadType) { header.payloadType = payloadType; }
    // Writes the AU's next packet into packet (kPacketBufferSize bytes);
    // returns its size, 0 once the AU is sent.
    //   bytes 12-13 AU-headers-length = 16 (bits)
    //   bytes 14-15 AU-size(13) = whole AU length, AU-Index(3) = 0
    uint32_t NextPacket(uint16_t& sequenceNumber, uint8_t* packet);

private:
    const uint8_t* accessUnit = nullptr;
    uint32_t accessUnitLength = 0;
    uint32_t offset = 0;
    RtpHeader header;
};
