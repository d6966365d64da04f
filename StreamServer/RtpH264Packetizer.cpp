#include "StreamServer/RtpH264Packetizer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "StreamServer/H264Utils.h"

namespace {

constexpr uint8_t kFuaType = 28;
constexpr uint8_t kStartBit = 0x80;
constexpr uint8_t kEndBit = 0x40;

// FindStartCode with a memchr pre-scan: every start code ends in a 01 byte
// behind two zero bytes, so the first such byte bounds where the first start
// code can begin (two or three bytes before it). FindStartCode then decides
// from there with its own rules; none from there means none at all.
const uint8_t* FindNextStartCode(const uint8_t* data, uint32_t length, uint8_t* startCodeLength) {
    const uint8_t* const end = data + length;
    const uint8_t* scan = data + std::min<uint32_t>(length, 2);
    while (scan < end) {
        const auto* one = static_cast<const uint8_t*>(std::memchr(scan, 1, static_cast<size_t>(end - scan)));
        if (one == nullptr) return nullptr;
        if (one[-1] == 0 && one[-2] == 0) {
            const uint8_t* from = std::max(data, one - 3);
            return FindStartCode(from, static_cast<uint32_t>(end - from), startCodeLength);
        }
        scan = one + 1;
    }
    return nullptr;
}

}  // namespace

uint32_t RtpH264Packetizer::ToRtpTimestamp(int64_t sampleTime) {
    return static_cast<uint32_t>(static_cast<uint64_t>(sampleTime / 10000) * 90);
}

bool RtpH264Packetizer::IsSentType(uint8_t nalHeader) {
    const uint8_t type = nalHeader & 0x1F;
    return type == 1 || type == 5 || type == 7 || type == 8;
}

uint32_t RtpH264Packetizer::WriteSingleNalu(const uint8_t* nal, uint32_t length, RtpHeader& header,
                                            uint16_t& sequenceNumber, uint8_t* packet) {
    assert(length <= kMaxSingleNaluSize);
    header.sequenceNumber = sequenceNumber++;
    header.marker = 1;
    header.WriteTo(packet);
    std::memcpy(packet + RtpHeader::kSize, nal, length);
    return length + RtpHeader::kSize;
}

uint32_t RtpH264Packetizer::WriteFuaFragment(const uint8_t* nal, uint32_t length, uint32_t offset,
                                             RtpHeader& header, uint16_t& sequenceNumber, uint8_t* packet) {
    assert(offset >= 1 && offset < length);
    const uint32_t chunk = std::min(kMaxFragmentSize, length - offset);
    const bool end = offset + kMaxFragmentSize >= length;
    uint8_t fuHeader = nal[0] & 0x1F;
    if (offset == 1) fuHeader |= kStartBit;
    if (end) fuHeader |= kEndBit;
    header.marker = end ? 1 : 0;
    header.sequenceNumber = sequenceNumber++;
    header.WriteTo(packet);
    packet[RtpHeader::kSize] = static_cast<uint8_t>((nal[0] & 0x60) | kFuaType);
    packet[RtpHeader::kSize + 1] = fuHeader;
    std::memcpy(packet + kFuaHeaderSize, nal + offset, chunk);
    return chunk + kFuaHeaderSize;
}

bool RtpH264Packetizer::SetFrame(const uint8_t* data, uint32_t length) {
    fragmentedNal = nullptr;
    fragmentedLength = 0;
    fragmentOffset = 0;
    uint8_t startCodeLength = 0;
    const uint8_t* first = data ? FindNextStartCode(data, length, &startCodeLength) : nullptr;
    if (first == nullptr) {
        next = nullptr;
        remaining = 0;
        return false;
    }
    next = first;
    remaining = length - static_cast<uint32_t>(first - data);
    return true;
}

bool RtpH264Packetizer::NextNalUnit(const uint8_t** nal, uint32_t* length) {
    while (remaining > 0) {
        const uint8_t* current = next;
        uint8_t startCodeLength = 0;
        const uint8_t* following = FindNextStartCode(current, remaining, &startCodeLength);
        uint32_t currentLength = remaining;
        if (following != nullptr) {
            currentLength = static_cast<uint32_t>(following - startCodeLength - current);
            remaining -= static_cast<uint32_t>(following - current);
            next = following;
        } else {
            remaining = 0;
        }
        if (currentLength > 0) {  // back-to-back start codes hold no NAL unit
            *nal = current;
            *length = currentLength;
            return true;
        }
    }
    return false;
}

uint32_t RtpH264Packetizer::NextPacket(RtpHeader& header, uint16_t& sequenceNumber, uint8_t* packet) {
    for (;;) {
        if (fragmentedNal != nullptr && fragmentOffset < fragmentedLength) {
            const uint32_t size =
                WriteFuaFragment(fragmentedNal, fragmentedLength, fragmentOffset, header, sequenceNumber, packet);
            fragmentOffset += size - kFuaHeaderSize;
            return size;
        }
        const uint8_t* nal = nullptr;
        uint32_t length = 0;
        if (!NextNalUnit(&nal, &length)) return 0;
        if (!IsSentType(nal[0])) continue;
        if (length <= kMaxSingleNaluSize) return WriteSingleNalu(nal, length, header, sequenceNumber, packet);
        fragmentedNal = nal;
        fragmentedLength = length;
        fragmentOffset = 1;
    }
}
