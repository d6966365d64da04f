// Writes the compound RTCP packets a sender sends (RFC 3550): a sender report
// followed by an SDES chunk with the CNAME, and the same with a BYE at the
// end when the track stops. Bytes out into a buffer the caller owns; no
// socket, no allocation. Stateless.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct RtcpSenderInfo {
    uint32_t ssrc = 0;
    uint64_t ntpTime = 0;  // wall clock, seconds since 1900 << 32 | fraction
    uint32_t rtpTime = 0;  // the same instant on the track's media clock
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;  // payload octets, RTP headers not counted
};

class RtcpPacketWriter {
public:
    static constexpr uint8_t kSenderReport = 200;
    static constexpr uint8_t kReceiverReport = 201;
    static constexpr uint8_t kSourceDescription = 202;
    static constexpr uint8_t kGoodbye = 203;
    static constexpr uint32_t kMaxCnameLength = 255;
    // SR (28) + SDES with the longest CNAME (4 + 4 + 2 + 255 + 3) + BYE (8).
    static constexpr uint32_t kMaxCompoundSize = 28 + 268 + 8;

    // SR without report blocks + SDES CNAME; the size written, or 0 when the
    // CNAME is empty or longer than kMaxCnameLength or capacity is too small.
    static uint32_t WriteSenderReport(const RtcpSenderInfo& info, std::string_view cname, uint8_t* out,
                                      uint32_t capacity);
    // The report, SDES CNAME and BYE (no reason text) that end a source's
    // stream: an SR from sender when the source sent media (RFC 3550 6.4),
    // else an empty RR; 0 as above.
    static uint32_t WriteGoodbye(uint32_t ssrc, const std::optional<RtcpSenderInfo>& sender, std::string_view cname,
                                 uint8_t* out, uint32_t capacity);

private:
    static uint32_t SourceDescriptionSize(std::string_view cname);
    static uint32_t PutHeader(uint8_t* out, uint8_t count, uint8_t type, uint32_t size);
    static uint32_t PutSenderReport(const RtcpSenderInfo& info, uint8_t* out);
    static uint32_t PutSourceDescription(uint32_t ssrc, std::string_view cname, uint8_t* out);
};
