// Packetizes arbitrary bytes as one AAC access unit (from an exact-size copy;
// the first bytes choose the timestamp and SSRC) and reads the packets back as
// a receiver of RFC 3640 AAC-hbr would. Checks: empty and oversized units are
// refused with nothing sent; every packet fits the buffer, carries the next
// sequence number, the timestamp, the SSRC and one AU header with the whole
// unit's size; the marker is on the last packet only; the payloads rebuild
// the unit byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "StreamServer/rtp/RtpAacPacketizer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

uint32_t BigEndian32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > (1u << 16)) return 0;
    const uint32_t timestamp = BigEndian32(data);
    const uint32_t ssrc = BigEndian32(data + 4);
    const size_t length = size - 8;
    const std::unique_ptr<uint8_t[]> unit(new uint8_t[length == 0 ? 1 : length]);
    if (length > 0) std::memcpy(unit.get(), data + 8, length);

    RtpAacPacketizer packetizer;
    const bool accepted = packetizer.SetFrame(unit.get(), static_cast<uint32_t>(length), timestamp, ssrc);
    Check(accepted == (length > 0 && length <= RtpAacPacketizer::kMaxAccessUnitSize));
    uint16_t sequence = 0xFFFE;
    uint8_t packet[RtpAacPacketizer::kPacketBufferSize];
    std::vector<uint8_t> rebuilt;
    bool ended = false;
    for (uint32_t packets = 0;; ++packets) {
        Check(packets <= length);
        const uint16_t before = sequence;
        const uint32_t written = packetizer.NextPacket(sequence, packet);
        if (written == 0) break;
        Check(accepted && !ended);
        Check(written > RtpAacPacketizer::kHeaderSize && written <= RtpAacPacketizer::kPacketBufferSize);
        Check(static_cast<uint16_t>(before + 1) == sequence && ((packet[2] << 8) | packet[3]) == before);
        Check(BigEndian32(packet + 4) == timestamp && BigEndian32(packet + 8) == ssrc);
        Check(packet[12] == 0x00 && packet[13] == 0x10);
        Check(((uint32_t{packet[14]} << 5) | (packet[15] >> 3)) == length && (packet[15] & 0x07) == 0);
        rebuilt.insert(rebuilt.end(), packet + RtpAacPacketizer::kHeaderSize, packet + written);
        ended = (packet[1] & 0x80) != 0;
        Check(ended == (rebuilt.size() == length));
    }
    Check(!accepted || (ended && std::memcmp(rebuilt.data(), unit.get(), length) == 0));
    return 0;
}
