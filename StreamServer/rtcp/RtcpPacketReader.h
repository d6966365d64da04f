// Reads the compound RTCP packets a client sends (RFC 3550): the report blocks
// of its receiver and sender reports and whether it says BYE. Checks the
// compound as RFC 3550 appendix A.2 does: version 2 throughout, the first
// packet an SR or RR, lengths that add up, padding only on the last packet.
// Bytes in, no allocation. Used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

struct RtcpReportBlock {
    uint32_t reporterSsrc = 0;
    uint32_t sourceSsrc = 0;                  // the sender the block is about
    uint8_t fractionLost = 0;                 // lost since the previous report, 1/256 units
    int32_t cumulativeLost = 0;               // 24-bit signed on the wire
    uint32_t highestSequence = 0;             // extended highest sequence number received
    uint32_t jitter = 0;                      // interarrival jitter, RTP time units
    uint32_t lastSenderReport = 0;            // middle 32 bits of the NTP time of our last SR, 0 for none
    uint32_t delaySinceLastSenderReport = 0;  // 1/65536 s
};

class RtcpPacketReader {
public:
    // Report blocks kept per compound; further ones are skipped.
    static constexpr size_t kMaxBlocks = 8;

    // Parses one compound packet (one datagram or interleaved frame); false,
    // with no blocks kept, when it is not valid RTCP.
    bool Parse(const uint8_t* data, size_t size);

    size_t GetBlockCount() const { return blockCount; }
    const RtcpReportBlock& GetBlock(size_t index) const { return blocks[index]; }
    // The last block of the packet about `ssrc`, or null.
    const RtcpReportBlock* FindBlock(uint32_t ssrc) const;
    bool HasGoodbye() const { return goodbye; }

    // Round-trip time from a block that arrived at arrivalMiddle (the middle
    // 32 bits of the NTP time of arrival): A - LSR - DLSR, in microseconds.
    // None when the block names no SR of ours or the result is negative.
    static std::optional<uint64_t> RoundTripMicroseconds(uint32_t arrivalMiddle, const RtcpReportBlock& block);

private:
    bool ParseOne(const uint8_t* packet, size_t size, bool first, bool last);
    bool ReadBlocks(const uint8_t* packet, size_t count, size_t blocksAt, uint32_t reporter);

    std::array<RtcpReportBlock, kMaxBlocks> blocks{};
    size_t blockCount = 0;
    bool goodbye = false;
};
