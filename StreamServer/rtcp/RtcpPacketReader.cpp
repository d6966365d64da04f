#include "StreamServer/rtcp/RtcpPacketReader.h"

#include "StreamServer/rtcp/NetworkBytes.h"
#include "StreamServer/rtcp/RtcpPacketWriter.h"

namespace {

constexpr size_t kHeaderSize = 4;
constexpr size_t kBlockSize = 24;
constexpr size_t kSenderInfoSize = 20;

// The 24-bit two's complement cumulative loss, sign-extended.
int32_t CumulativeLost(const uint8_t* field) {
    const uint32_t raw = static_cast<uint32_t>(field[0]) << 16 | static_cast<uint32_t>(field[1]) << 8 | field[2];
    return (raw & 0x800000) != 0 ? static_cast<int32_t>(raw) - 0x1000000 : static_cast<int32_t>(raw);
}

}  // namespace

bool RtcpPacketReader::Parse(const uint8_t* data, size_t size) {
    blockCount = 0;
    goodbye = false;
    if (data == nullptr || size < kHeaderSize) return false;
    for (size_t at = 0; at < size;) {
        if (size - at < kHeaderSize) return Parse(nullptr, 0);
        const size_t packetSize = (static_cast<size_t>(NetworkBytes::Get16(data + at + 2)) + 1) * 4;
        if (packetSize > size - at || !ParseOne(data + at, packetSize, at == 0, at + packetSize == size)) {
            return Parse(nullptr, 0);  // clears what the valid part left
        }
        at += packetSize;
    }
    return true;
}

bool RtcpPacketReader::ParseOne(const uint8_t* packet, size_t size, bool first, bool last) {
    //   byte 0: V(2) P(1) count(5)   byte 1: PT   bytes 2-3: length in words - 1
    if ((packet[0] >> 6) != 2) return false;
    const uint8_t type = packet[1];
    if (first && type != RtcpPacketWriter::kSenderReport && type != RtcpPacketWriter::kReceiverReport) return false;
    size_t used = size;
    if ((packet[0] & 0x20) != 0) {
        const uint8_t padding = packet[size - 1];
        if (!last || padding == 0 || padding > size - kHeaderSize) return false;
        used -= padding;
    }
    const size_t count = packet[0] & 0x1F;
    switch (type) {
        case RtcpPacketWriter::kReceiverReport:
            return used >= 8 + count * kBlockSize && ReadBlocks(packet, count, 8, NetworkBytes::Get32(packet + 4));
        case RtcpPacketWriter::kSenderReport:
            return used >= 8 + kSenderInfoSize + count * kBlockSize &&
                   ReadBlocks(packet, count, 8 + kSenderInfoSize, NetworkBytes::Get32(packet + 4));
        case RtcpPacketWriter::kGoodbye:
            if (used < kHeaderSize + count * 4) return false;
            goodbye = true;
            return true;
        default:  // SDES, APP, feedback and extended reports carry nothing we use
            return true;
    }
}

bool RtcpPacketReader::ReadBlocks(const uint8_t* packet, size_t count, size_t blocksAt, uint32_t reporter) {
    //   SSRC | fraction(8) cumulative(24) | highest seq | jitter | LSR | DLSR
    for (size_t i = 0; i < count && blockCount < kMaxBlocks; ++i) {
        const uint8_t* in = packet + blocksAt + i * kBlockSize;
        RtcpReportBlock& block = blocks[blockCount++];
        block.reporterSsrc = reporter;
        block.sourceSsrc = NetworkBytes::Get32(in);
        block.fractionLost = in[4];
        block.cumulativeLost = CumulativeLost(in + 5);
        block.highestSequence = NetworkBytes::Get32(in + 8);
        block.jitter = NetworkBytes::Get32(in + 12);
        block.lastSenderReport = NetworkBytes::Get32(in + 16);
        block.delaySinceLastSenderReport = NetworkBytes::Get32(in + 20);
    }
    return true;
}

const RtcpReportBlock* RtcpPacketReader::FindBlock(uint32_t ssrc) const {
    for (size_t i = blockCount; i > 0; --i) {
        if (blocks[i - 1].sourceSsrc == ssrc) return &blocks[i - 1];
    }
    return nullptr;
}

std::optional<uint64_t> RtcpPacketReader::RoundTripMicroseconds(uint32_t arrivalMiddle, const RtcpReportBlock& block) {
    if (block.lastSenderReport == 0) return std::nullopt;
    // Modulo 2^32: the 16.16 times wrap every 18 hours.
    const auto roundTrip =
        static_cast<int32_t>(arrivalMiddle - block.lastSenderReport - block.delaySinceLastSenderReport);
    if (roundTrip < 0) return std::nullopt;
    return static_cast<uint64_t>(roundTrip) * 1000000 / 65536;
}
