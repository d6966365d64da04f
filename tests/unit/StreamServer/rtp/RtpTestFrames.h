// Byte-stream helpers shared by the RTP tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace rtptest {

using Bytes = std::vector<uint8_t>;

// A NAL unit of `length` bytes: the header byte, then a counting pattern that
// holds no start code.
inline Bytes Nal(uint8_t header, size_t length) {
    Bytes nal(length);
    nal[0] = header;
    for (size_t i = 1; i < length; ++i) nal[i] = static_cast<uint8_t>(0x10 + i % 0xE0);
    return nal;
}

inline const Bytes kStart4{0, 0, 0, 1};
inline const Bytes kStart3{0, 0, 1};

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An exactly sized heap copy, so that a read past the end is an ASan finding.
inline std::unique_ptr<uint8_t[]> ExactCopy(const Bytes& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size() == 0 ? 1 : bytes.size());
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

inline uint16_t Sequence(const Bytes& packet) { return static_cast<uint16_t>(packet[2] << 8 | packet[3]); }
inline uint32_t Timestamp(const Bytes& packet) {
    return static_cast<uint32_t>(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 | packet[7];
}
inline uint32_t Ssrc(const Bytes& packet) {
    return static_cast<uint32_t>(packet[8]) << 24 | packet[9] << 16 | packet[10] << 8 | packet[11];
}
inline bool Marker(const Bytes& packet) { return (packet[1] & 0x80) != 0; }

}  // namespace rtptest
