#include "StreamServer/rtp/RtpH264Packetizer.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "StreamServer/rtp/H264Utils.h"

namespace {

constexpr uint8_t kFuaType = 28;
constexpr uint8_t kIdrSliceType = 5;
constexpr uint8_t kStartBit = 0x80;
constexpr uint8_t kEndBit = 0x40;

// Out of line: where GCC can bound the size it inlines the copy as a string
// instruction, several times slower here than the library's vector copy.
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noipa))
#endif
void CopyPayload(uint8_t* to, const uint8_t* from, uint32_t size) {
    std::memcpy(to, from, size);
}

std::atomic<bool> forceSse2Scan{false};

bool IsStartAt(const uint8_t* z, const uint8_t* end) { return end - z >= 3 && z[0] == 0 && z[1] == 0 && z[2] == 1; }

// Bit i of the result: p[i] and p[i + 1] are both zero, for a 64-bit mask of
// zero bytes at p and whether p[64] is zero.
uint64_t ZeroPairs(uint64_t zeros, bool nextIsZero) {
    return zeros & (zeros >> 1 | static_cast<uint64_t>(nextIsZero) << 63);
}

// The block scans below test 64 positions at a time for a zero followed by a
// zero (entropy-coded slice data holds few zero bytes and fewer zero pairs)
// and look closely only at those. They return the first 00 00 01 or null,
// leaving *p at the first position they did not examine.
#if defined(__x86_64__)
__attribute__((target("avx2"))) const uint8_t* ScanBlocksAvx2(const uint8_t** p, const uint8_t* end) {
    const __m256i zero = _mm256_setzero_si256();
    for (const uint8_t* at = *p; end - at > 64; at += 64, *p = at) {
        // Zero pairs straight from byte-shifted loads: almost every block
        // has none and costs one test.
        const auto* v = reinterpret_cast<const __m256i*>(at);
        const auto* shifted = reinterpret_cast<const __m256i*>(at + 1);
        const __m256i low = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(v), zero),
                                             _mm256_cmpeq_epi8(_mm256_loadu_si256(shifted), zero));
        const __m256i high = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_loadu_si256(v + 1), zero),
                                              _mm256_cmpeq_epi8(_mm256_loadu_si256(shifted + 1), zero));
        if (_mm256_testz_si256(_mm256_or_si256(low, high), _mm256_or_si256(low, high))) continue;
        uint64_t pairs = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
        for (; pairs != 0; pairs &= pairs - 1) {
            const uint8_t* z = at + __builtin_ctzll(pairs);
            if (IsStartAt(z, end)) return z;
        }
    }
    return nullptr;
}
#endif

#if defined(__SSE2__)
const uint8_t* ScanBlocksSse2(const uint8_t** p, const uint8_t* end) {
    const __m128i zero = _mm_setzero_si128();
    for (const uint8_t* at = *p; end - at > 64; at += 64, *p = at) {
        uint64_t zeros = 0;
        for (int part = 0; part < 4; ++part) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + ptrdiff_t{16} * part));
            zeros |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))))
                     << (16 * part);
        }
        for (uint64_t pairs = ZeroPairs(zeros, at[64] == 0); pairs != 0; pairs &= pairs - 1) {
            const uint8_t* z = at + __builtin_ctzll(pairs);
            if (IsStartAt(z, end)) return z;
        }
    }
    return nullptr;
}
#endif

// The first 00 00 01 in [data, end), or null.
const uint8_t* FindZeroZeroOne(const uint8_t* data, const uint8_t* end) {
    const uint8_t* p = data;
#if defined(__x86_64__)
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    if (hasAvx2 && !forceSse2Scan.load(std::memory_order_relaxed)) {
        if (const uint8_t* found = ScanBlocksAvx2(&p, end)) return found;
    } else {
        if (const uint8_t* found = ScanBlocksSse2(&p, end)) return found;
    }
#elif defined(__SSE2__)
    if (const uint8_t* found = ScanBlocksSse2(&p, end)) return found;
#endif
    for (; end - p >= 3; ++p) {
        if (IsStartAt(p, end)) return p;
    }
    return nullptr;
}

// FindStartCode with a fast pre-scan: the first 00 00 01 bounds where the
// first start code can begin (there, or one byte earlier for 00 00 00 01).
// FindStartCode then decides from there with its own rules; none from there
// means none at all.
const uint8_t* FindNextStartCode(const uint8_t* data, uint32_t length, uint8_t* startCodeLength) {
    const uint8_t* end = data + length;
    const uint8_t* start = FindZeroZeroOne(data, end);
    if (start == nullptr) return nullptr;
    const uint8_t* from = std::max(data, start - 1);
    return FindStartCode(from, static_cast<uint32_t>(end - from), startCodeLength);
}

}  // namespace

void RtpH264Packetizer::ForceSse2ScanForTesting(bool force) { forceSse2Scan = force; }

bool RtpH264Packetizer::IsSentType(uint8_t nalHeader) {
    const uint8_t type = nalHeader & 0x1F;
    return type == 1 || type == 5 || type == 7 || type == 8;
}

uint32_t RtpH264Packetizer::WriteSingleNalu(const uint8_t* nal, uint32_t length, RtpHeader& header,
                                            uint16_t& sequenceNumber, uint8_t* packet, bool marker) {
    assert(length <= kMaxFittingNaluSize);
    header.sequenceNumber = sequenceNumber++;
    header.marker = marker ? 1 : 0;
    header.WriteTo(packet);
    CopyPayload(packet + RtpHeader::kSize, nal, length);
    return length + RtpHeader::kSize;
}

uint32_t RtpH264Packetizer::WriteFuaFragment(const uint8_t* nal, uint32_t length, uint32_t offset, RtpHeader& header,
                                             uint16_t& sequenceNumber, uint8_t* packet, bool markerAtEnd) {
    assert(offset >= 1 && offset < length);
    const bool end = offset + kMaxFragmentSize >= length;
    const uint32_t chunk = end ? length - offset : kMaxFragmentSize;
    uint8_t fuHeader = nal[0] & 0x1F;
    if (offset == 1) fuHeader |= kStartBit;
    if (end) fuHeader |= kEndBit;
    header.marker = end && markerAtEnd ? 1 : 0;
    header.sequenceNumber = sequenceNumber++;
    header.WriteTo(packet);
    packet[RtpHeader::kSize] = static_cast<uint8_t>((nal[0] & 0x60) | kFuaType);
    packet[RtpHeader::kSize + 1] = fuHeader;
    CopyPayload(packet + kFuaHeaderSize, nal + offset, chunk);
    return chunk + kFuaHeaderSize;
}

bool RtpH264Packetizer::SetFrame(const uint8_t* data, uint32_t length) {
    fragmentedNal = nullptr;
    fragmentedLength = 0;
    fragmentOffset = 0;
    aheadNal = nullptr;
    aheadLength = 0;
    sentIdr = false;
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

bool RtpH264Packetizer::NextSentNalUnit(const uint8_t** nal, uint32_t* length) {
    while (NextNalUnit(nal, length)) {
        if (IsSentType((*nal)[0])) return true;
    }
    return false;
}

uint32_t RtpH264Packetizer::NextPacket(RtpHeader& header, uint16_t& sequenceNumber, uint8_t* packet) {
    if (fragmentedNal != nullptr && fragmentOffset < fragmentedLength) {
        const uint32_t size = WriteFuaFragment(fragmentedNal, fragmentedLength, fragmentOffset, header, sequenceNumber,
                                               packet, fragmentMarker);
        fragmentOffset += size - kFuaHeaderSize;
        return size;
    }
    const uint8_t* nal = aheadNal;
    uint32_t length = aheadLength;
    if (nal == nullptr && !NextSentNalUnit(&nal, &length)) return 0;
    if (!NextSentNalUnit(&aheadNal, &aheadLength)) aheadNal = nullptr;
    const bool marker = markerRule == MarkerRule::EveryNalUnit || aheadNal == nullptr;
    if ((nal[0] & 0x1F) == kIdrSliceType) sentIdr = true;
    if (length <= singleNaluLimit) return WriteSingleNalu(nal, length, header, sequenceNumber, packet, marker);
    fragmentedNal = nal;
    fragmentedLength = length;
    fragmentMarker = marker;
    const uint32_t size = WriteFuaFragment(nal, length, 1, header, sequenceNumber, packet, marker);
    fragmentOffset = 1 + size - kFuaHeaderSize;
    return size;
}
