// Helpers for H.264 Annex B byte streams: finding start codes and splitting
// the encoder's sequence header into SPS and PPS. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "StreamServer/rtp/SpsPps.h"

// Returns the first byte after the first start code (00 00 01 or 00 00 00 01)
// in [data, data + length) and stores the start code's length (3 or 4).
// A start code is only found when at least 5 bytes remain from its first
// byte. Returns null, leaving *startCodeLength unchanged, when there is none
// or startCodeLength is null. Never reads outside the range.
const uint8_t* FindStartCode(const uint8_t* data, uint32_t length, uint8_t* startCodeLength);
inline uint8_t* FindStartCode(uint8_t* data, uint32_t length, uint8_t* startCodeLength) {
    return const_cast<uint8_t*>(FindStartCode(static_cast<const uint8_t*>(data), length, startCodeLength));
}

class H264Utils {
public:
    // Splits "start code, SPS, start code, PPS[, more]" into out->sps and
    // out->pps, each stored behind a 4-byte start code. The caller zero-fills
    // out; a parameter set that is missing or does not fit its 1000-byte field
    // keeps length 0.
    static void GetSpsPpsFromBlob(const uint8_t* blob, uint32_t blobLength, SpsPps* out);
    // The length of the start code (00 00 01 or 00 00 00 01) the parameter
    // set begins with; 0 when it begins with none.
    static int32_t LeadingStartCodeLength(const uint8_t* data, int32_t length);
    // RFC 6184 profile-level-id of an SPS (with or without start code): its
    // profile_idc, constraint flags and level_idc bytes as 6 lower-case hex
    // digits; empty when the SPS is too short or no SPS.
    //   NAL header (type 7) | profile_idc | constraint_set flags | level_idc
    static std::string ProfileLevelId(const uint8_t* sps, int32_t length);
    // Whether an Annex B frame holds an IDR slice (NAL unit type 5): a
    // decoder can start at it.
    static bool HoldsIdrSlice(const uint8_t* data, uint32_t length);
};
