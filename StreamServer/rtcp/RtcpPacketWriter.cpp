#include "StreamServer/rtcp/RtcpPacketWriter.h"

#include <cstring>

#include "StreamServer/rtcp/NetworkBytes.h"

namespace {

constexpr uint32_t kHeaderSize = 4;
constexpr uint32_t kSenderReportSize = 28;
constexpr uint32_t kGoodbyeSize = 8;
constexpr uint32_t kEmptyReportSize = 8;
constexpr uint8_t kCnameItem = 1;

}  // namespace

uint32_t RtcpPacketWriter::WriteSenderReport(const RtcpSenderInfo& info, std::string_view cname, uint8_t* out,
                                             uint32_t capacity) {
    const uint32_t sdesSize = SourceDescriptionSize(cname);
    if (sdesSize == 0 || out == nullptr || capacity < kSenderReportSize + sdesSize) return 0;
    const uint32_t size = PutSenderReport(info, out);
    return size + PutSourceDescription(info.ssrc, cname, out + size);
}

uint32_t RtcpPacketWriter::WriteGoodbye(uint32_t ssrc, const std::optional<RtcpSenderInfo>& sender,
                                        std::string_view cname, uint8_t* out, uint32_t capacity) {
    const uint32_t sdesSize = SourceDescriptionSize(cname);
    const uint32_t reportSize = sender ? kSenderReportSize : kEmptyReportSize;
    if (sdesSize == 0 || out == nullptr || capacity < reportSize + sdesSize + kGoodbyeSize) return 0;
    if (sender) {
        RtcpSenderInfo info = *sender;
        info.ssrc = ssrc;
        PutSenderReport(info, out);
    } else {
        //   RR: V=2 P=0 RC=0 | PT=201 | length=1 | SSRC
        PutHeader(out, 0, kReceiverReport, kEmptyReportSize);
        NetworkBytes::Put32(out + 4, ssrc);
    }
    const uint32_t size = reportSize + PutSourceDescription(ssrc, cname, out + reportSize);
    //   BYE: V=2 P=0 SC=1 | PT=203 | length=1 | SSRC
    PutHeader(out + size, 1, kGoodbye, kGoodbyeSize);
    NetworkBytes::Put32(out + size + 4, ssrc);
    return size + kGoodbyeSize;
}

uint32_t RtcpPacketWriter::SourceDescriptionSize(std::string_view cname) {
    if (cname.empty() || cname.size() > kMaxCnameLength) return 0;
    // header, SSRC, item type and length, text, then 1-4 null octets that end
    // the item list and pad the chunk to a 32-bit boundary
    const uint32_t items = 2 + static_cast<uint32_t>(cname.size());
    return kHeaderSize + 4 + items + (4 - items % 4);
}

uint32_t RtcpPacketWriter::PutHeader(uint8_t* out, uint8_t count, uint8_t type, uint32_t size) {
    //   byte 0: V(2)=2 P(1)=0 count(5)   byte 1: PT   bytes 2-3: size/4 - 1
    out[0] = static_cast<uint8_t>(0x80 | (count & 0x1F));
    out[1] = type;
    NetworkBytes::Put16(out + 2, static_cast<uint16_t>(size / 4 - 1));
    return kHeaderSize;
}

uint32_t RtcpPacketWriter::PutSenderReport(const RtcpSenderInfo& info, uint8_t* out) {
    //   header (RC=0) | SSRC | NTP msw | NTP lsw | RTP time | packets | octets
    PutHeader(out, 0, kSenderReport, kSenderReportSize);
    NetworkBytes::Put32(out + 4, info.ssrc);
    NetworkBytes::Put32(out + 8, static_cast<uint32_t>(info.ntpTime >> 32));
    NetworkBytes::Put32(out + 12, static_cast<uint32_t>(info.ntpTime));
    NetworkBytes::Put32(out + 16, info.rtpTime);
    NetworkBytes::Put32(out + 20, info.packetCount);
    NetworkBytes::Put32(out + 24, info.octetCount);
    return kSenderReportSize;
}

uint32_t RtcpPacketWriter::PutSourceDescription(uint32_t ssrc, std::string_view cname, uint8_t* out) {
    //   header (SC=1) | SSRC | CNAME=1 | length | text | 0 0 ...
    const uint32_t size = SourceDescriptionSize(cname);
    std::memset(out, 0, size);
    PutHeader(out, 1, kSourceDescription, size);
    NetworkBytes::Put32(out + 4, ssrc);
    out[8] = kCnameItem;
    out[9] = static_cast<uint8_t>(cname.size());
    std::memcpy(out + 10, cname.data(), cname.size());
    return size;
}
