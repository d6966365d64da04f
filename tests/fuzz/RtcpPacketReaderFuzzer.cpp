// Feeds arbitrary datagrams to the RTCP reader, as clients send them to the
// server's RTCP and RTP ports or on an interleaved RTCP channel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "StreamServer/rtcp/RtcpPacketReader.h"
#include "StreamServer/rtcp/RtcpWallClock.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RtcpPacketReader reader;
    const bool valid = reader.Parse(data, size);
    Check(reader.GetBlockCount() <= RtcpPacketReader::kMaxBlocks);
    if (!valid) {
        Check(reader.GetBlockCount() == 0 && !reader.HasGoodbye());
        return 0;
    }
    // Valid RTCP: whole 32-bit words, version 2, an SR or RR first.
    Check(size >= 8 && size % 4 == 0 && (data[0] >> 6) == 2 && (data[1] == 200 || data[1] == 201));
    for (size_t i = 0; i < reader.GetBlockCount(); ++i) {
        const RtcpReportBlock& block = reader.GetBlock(i);
        Check(block.cumulativeLost >= -(1 << 23) && block.cumulativeLost < (1 << 23));
        Check(reader.FindBlock(block.sourceSsrc) != nullptr);
        const uint32_t arrival = RtcpWallClock::MiddleBits(RtcpWallClock::NtpFromUnix(1798761600, 0));
        if (const auto roundTrip = RtcpPacketReader::RoundTripMicroseconds(arrival, block)) {
            Check(*roundTrip <= (uint64_t{1} << 31) * 1000000 / 65536);  // a positive 16.16 difference
        }
    }
    return 0;
}
