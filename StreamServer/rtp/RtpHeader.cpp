/*
 * Packs the fields with shifts and masks, so the bytes come out the same whatever the host's byte
 * order.
 */
#include "StreamServer/rtp/RtpHeader.h"

namespace {

void PutBigEndian(uint8_t* out, uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

}  // namespace

void RtpHeader::WriteTo(uint8_t* out) const {
    if (out == nullptr) return;
    // The masks keep an oversized field out of its neighbours' bits; the defaults give 0x80.
    out[0] = static_cast<uint8_t>(version << 6 | (padding & 1) << 5 | (extension & 1) << 4 | (csrcCount & 15));
    out[1] = static_cast<uint8_t>((marker & 1) << 7 | (payloadType & 127));
    PutBigEndian(out + 2, sequenceNumber, 2);
    PutBigEndian(out + 4, timestamp, 4);
    PutBigEndian(out + 8, ssrc, 4);
}
