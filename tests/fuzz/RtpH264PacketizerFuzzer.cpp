// Packetizes arbitrary bytes as one Annex B frame (from an exact-size copy)
// and reassembles the RTP packets as a receiver would. Checks: every packet
// fits the buffer, carries the next sequence number, is a single NAL unit or
// a well-formed FU-A run (one FU-A with start and end only for a unit just
// above the single-packet limit); the reassembled NAL units are exactly the sent
// ones NextNalUnit lists, in order; packetizing ends. The marker rule (picked
// by the input's size) marks every unit's last packet, or only the frame's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "StreamServer/rtp/RtpH264Packetizer.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

using Nal = std::vector<uint8_t>;

std::vector<Nal> SentNalUnits(const uint8_t* frame, uint32_t length) {
    std::vector<Nal> units;
    RtpH264Packetizer packetizer;
    if (!packetizer.SetFrame(frame, length)) return units;
    const uint8_t* nal = nullptr;
    uint32_t size = 0;
    while (packetizer.NextNalUnit(&nal, &size)) {
        if (!RtpH264Packetizer::IsSentType(nal[0])) continue;
        units.emplace_back(nal, nal + size);
        // FU-A sends the forbidden-zero bit as 0 whatever the unit held.
        if (size > RtpH264Packetizer::kMaxSingleNaluSize) units.back()[0] &= 0x7F;
    }
    return units;
}

// Adds one packet's payload to the NAL units; `open` is the FU-A unit being rebuilt.
void Reassemble(const uint8_t* packet, uint32_t size, std::vector<Nal>* units, Nal* open, bool* fragmenting) {
    Check(size > RtpHeader::kSize && size <= RtpH264Packetizer::kPacketBufferSize);
    const uint8_t* payload = packet + RtpHeader::kSize;
    const uint32_t length = size - RtpHeader::kSize;
    const bool marker = (packet[1] & 0x80) != 0;
    if ((payload[0] & 0x1F) != 28) {
        Check(!*fragmenting);
        units->emplace_back(payload, payload + length);
        return;
    }
    Check(length > 2);
    const bool start = (payload[1] & 0x80) != 0, end = (payload[1] & 0x40) != 0;
    // The marker may close only the last fragment of a unit (or none: the
    // profile may keep it for the access unit's end). A unit just above the
    // single-packet limit goes as one FU-A with both start and end set.
    Check(start != *fragmenting && (!marker || end));
    Check(!(start && end) || length - 2 + 1 > RtpH264Packetizer::kMaxSingleNaluSize);
    if (start) *open = Nal{static_cast<uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F))};
    open->insert(open->end(), payload + 2, payload + length);
    *fragmenting = !end;
    if (end) units->push_back(std::move(*open));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    const auto length = static_cast<uint32_t>(size);
    const std::unique_ptr<uint8_t[]> frame(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(frame.get(), data, size);
    const std::vector<Nal> expected = SentNalUnits(frame.get(), length);

    RtpH264Packetizer packetizer;
    const bool accessUnitEnd = (size & 1) != 0;
    packetizer.SetMarkerRule(accessUnitEnd ? RtpH264Packetizer::MarkerRule::AccessUnitEnd
                                           : RtpH264Packetizer::MarkerRule::EveryNalUnit);
    const bool started = packetizer.SetFrame(frame.get(), length);
    RtpHeader header;
    uint16_t sequence = 0xFFF0;  // wraps within larger frames
    uint8_t packet[RtpH264Packetizer::kPacketBufferSize];
    std::vector<Nal> units;
    Nal open;
    bool fragmenting = false;
    size_t markers = 0;
    bool lastMarked = false;
    for (uint32_t packets = 0; started; ++packets) {
        Check(packets <= length);
        const uint16_t before = sequence;
        const uint32_t written = packetizer.NextPacket(header, sequence, packet);
        if (written == 0) break;
        Check(static_cast<uint16_t>(before + 1) == sequence);
        Check(((packet[2] << 8) | packet[3]) == before);
        Reassemble(packet, written, &units, &open, &fragmenting);
        lastMarked = (packet[1] & 0x80) != 0;
        markers += lastMarked;
    }
    Check(!fragmenting);
    Check(units == expected);
    Check(markers == (accessUnitEnd ? (units.empty() ? 0 : 1) : units.size()));
    Check(units.empty() || lastMarked);
    return 0;
}
