#include "StreamServer/rtp/H264Utils.h"

#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

namespace {

constexpr uint32_t kMinBytesFromStartCode = 5;

// Stores part (which begins with a start code of startCodeLength bytes) in
// field, behind a 4-byte start code. Returns the stored length, 0 when the
// part does not fit.
int32_t StoreParameterSet(const uint8_t* part, uint32_t partLength, uint8_t startCodeLength, uint8_t* field,
                          const char* name) {
    const uint32_t padding = startCodeLength == 3 ? 1 : 0;
    if (partLength + padding > static_cast<uint32_t>(kParameterSetCapacity)) {
        NUV_LOG_DEBUG(
            stringf("%s of %u bytes does not fit its %d-byte field", name, partLength + padding, kParameterSetCapacity),
            "H264Utils::GetSpsPpsFromBlob");
        return 0;
    }
    if (padding) field[0] = 0;
    std::memcpy(field + padding, part, partLength);
    return static_cast<int32_t>(partLength + padding);
}

}  // namespace

const uint8_t* FindStartCode(const uint8_t* data, uint32_t length, uint8_t* startCodeLength) {
    if (startCodeLength == nullptr || data == nullptr || length < kMinBytesFromStartCode) return nullptr;
    const uint32_t last = length - kMinBytesFromStartCode;
    uint32_t p = 0;
    while (p <= last) {
        const uint8_t* d = data + p;
        if (d[0] == 0 && d[1] == 0 && d[2] == 1) {
            *startCodeLength = 3;
            return d + 3;
        }
        if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1) {
            *startCodeLength = 4;
            return d + 4;
        }
        // Skip every position that cannot begin a start code.
        if (d[0] != 0)
            p += 1;  // NOLINT(bugprone-branch-clone): as the last branch, for another reason
        else if (d[1] != 0)
            p += 2;
        else if (d[2] != 0)
            p += 3;  // d[2] > 1
        else if (d[3] != 0)
            p += 4;  // d[2] == 0, d[3] > 1
        else
            p += 1;
    }
    return nullptr;
}

void H264Utils::GetSpsPpsFromBlob(const uint8_t* blob, uint32_t blobLength, SpsPps* out) {
    if (out == nullptr || blob == nullptr) return;
    uint8_t firstLength = 0;
    const uint8_t* spsNal = FindStartCode(blob, blobLength, &firstLength);
    if (spsNal == nullptr) {
        NUV_LOG_DEBUG("Invalid start code for SPS", "H264Utils::GetSpsPpsFromBlob");
        return;
    }
    const uint8_t* blobEnd = blob + blobLength;
    uint8_t secondLength = 0;
    const uint8_t* ppsNal = FindStartCode(spsNal, static_cast<uint32_t>(blobEnd - spsNal), &secondLength);
    if (ppsNal == nullptr) {
        NUV_LOG_DEBUG("Invalid start code for PPS", "H264Utils::GetSpsPpsFromBlob");
        return;
    }
    const uint8_t* ppsStart = ppsNal - secondLength;
    out->spsLength = StoreParameterSet(blob, static_cast<uint32_t>(ppsStart - blob), firstLength, out->sps, "SPS");
    out->ppsLength =
        StoreParameterSet(ppsStart, static_cast<uint32_t>(blobEnd - ppsStart), secondLength, out->pps, "PPS");
}

int32_t H264Utils::LeadingStartCodeLength(const uint8_t* data, int32_t length) {
    if (data == nullptr) return 0;
    if (length >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1) return 4;
    if (length >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return 3;
    return 0;
}

std::string H264Utils::ProfileLevelId(const uint8_t* sps, int32_t length) {
    constexpr uint8_t kSpsType = 7;
    const int32_t at = LeadingStartCodeLength(sps, length);
    if (sps == nullptr || length - at < 4 || (sps[at] & 0x1F) != kSpsType) return {};
    return stringf("%02x%02x%02x", sps[at + 1], sps[at + 2], sps[at + 3]);
}

bool H264Utils::HoldsIdrSlice(const uint8_t* data, uint32_t length) {
    constexpr uint8_t kIdrSliceType = 5;
    if (data == nullptr) return false;
    const uint8_t* const end = data + length;
    uint8_t startCodeLength = 0;
    // A start code is found only with bytes after it, so nal is inside the frame.
    for (const uint8_t* nal = FindStartCode(data, length, &startCodeLength); nal != nullptr;
         nal = FindStartCode(nal, static_cast<uint32_t>(end - nal), &startCodeLength)) {
        if ((nal[0] & 0x1F) == kIdrSliceType) return true;
    }
    return false;
}
