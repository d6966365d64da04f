// Splits one Annex B H.264 frame into RTP packets (RFC 6184, packetization
// mode 1): NAL units up to the single NAL unit limit go whole, larger ones as
// FU-A fragments. Writes into a packet buffer the caller owns; no socket,
// no allocation. Used by one thread at a time (the RTP H.264 sender's).
#pragma once

#include <cstdint>

#include "StreamServer/rtp/RtpHeader.h"

class RtpH264Packetizer {
public:
    // Where NextPacket sets the marker bit: on the last packet of every NAL
    // unit (the exact profile, SPS and PPS packets included), or only on the
    // last packet of the access unit (RFC 6184, the standard profile).
    enum class MarkerRule { EveryNalUnit, AccessUnitEnd };

    static constexpr uint32_t kPacketBufferSize = 1314;
    static constexpr uint32_t kMaxSingleNaluSize = 1286;
    // The largest NAL unit one packet holds. Above kMaxSingleNaluSize and up
    // to kMaxFragmentSize + 1, the default limit sends one FU-A with both its
    // start and end bits set; with this one every FU-A has at least two.
    static constexpr uint32_t kMaxFittingNaluSize = kPacketBufferSize - RtpHeader::kSize;
    static constexpr uint32_t kMaxFragmentSize = 1300;
    static constexpr uint32_t kFuaHeaderSize = RtpHeader::kSize + 2;

    // Slices (types 1 and 5) and parameter sets (7 and 8) are sent; AUD, SEI
    // and all other types are not.
    static bool IsSentType(uint8_t nalHeader);

    // Single NAL unit packet: takes the next sequence number, sets the marker
    // as asked. Needs length <= kMaxFittingNaluSize; returns the datagram size.
    static uint32_t WriteSingleNalu(const uint8_t* nal, uint32_t length, RtpHeader& header, uint16_t& sequenceNumber,
                                    uint8_t* packet, bool marker = true);
    // The FU-A packet carrying nal[offset..] (at most kMaxFragmentSize bytes),
    // 1 <= offset < length; the marker is set on the end fragment only, and
    // there only when markerAtEnd.
    // Returns the datagram size; the fragment is that minus kFuaHeaderSize.
    //   byte 12 FU indicator: F(1)=0 NRI(2) type(5)=28
    //   byte 13 FU header:    S(1) E(1) R(1)=0 type(5) of the NAL unit
    static uint32_t WriteFuaFragment(const uint8_t* nal, uint32_t length, uint32_t offset, RtpHeader& header,
                                     uint16_t& sequenceNumber, uint8_t* packet, bool markerAtEnd = true);

    void SetMarkerRule(MarkerRule rule) { markerRule = rule; }
    // The largest NAL unit sent whole: kMaxSingleNaluSize (the default) or
    // kMaxFittingNaluSize.
    void SetSingleNaluLimit(uint32_t limit) { singleNaluLimit = limit; }
    // True once NextPacket has written a packet of an IDR slice of this frame.
    bool SentIdrSlice() const { return sentIdr; }

    // Starts a frame; false when it holds no start code. Bytes before the
    // first start code are ignored. The frame must outlive its packetizing.
    bool SetFrame(const uint8_t* data, uint32_t length);
    // The next non-empty NAL unit of the frame (without start code), of any
    // type; false at the end of the frame.
    bool NextNalUnit(const uint8_t** nal, uint32_t* length);
    // Writes the frame's next packet into packet (kPacketBufferSize bytes),
    // skipping NAL units that are not sent; returns its size, 0 at the end.
    // The marker follows the marker rule.
    uint32_t NextPacket(RtpHeader& header, uint16_t& sequenceNumber, uint8_t* packet);

    // x86-64: scan with SSE2 even where AVX2 is available (both paths stay tested).
    static void ForceSse2ScanForTesting(bool force);

private:
    // The next NAL unit of a type that is sent; false at the end of the frame.
    bool NextSentNalUnit(const uint8_t** nal, uint32_t* length);

    MarkerRule markerRule = MarkerRule::EveryNalUnit;
    uint32_t singleNaluLimit = kMaxSingleNaluSize;
    const uint8_t* next = nullptr;
    uint32_t remaining = 0;
    // The NAL unit NextPacket is fragmenting.
    const uint8_t* fragmentedNal = nullptr;
    uint32_t fragmentedLength = 0;
    uint32_t fragmentOffset = 0;
    bool fragmentMarker = false;
    bool sentIdr = false;
    // The sent NAL unit after the current one, found ahead so that the last
    // one of the frame is known when its packets are written.
    const uint8_t* aheadNal = nullptr;
    uint32_t aheadLength = 0;
};
