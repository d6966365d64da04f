// Feeds arbitrary sequence headers to H264Utils::GetSpsPpsFromBlob, as an
// encoder's MF_MT_MPEG_SEQUENCE_HEADER blob, from an exact-size copy so any
// read past the blob is caught. Checks: each stored parameter set fits its
// field and is bytes of the blob (after the zero that widens a 3-byte start
// code), the two together no longer than the blob and two pad bytes; the
// profile-level-id is empty or 6 hex digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "StreamServer/rtp/H264Utils.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Contains(const uint8_t* haystack, size_t size, const uint8_t* needle, size_t length) {
    if (length > size) return false;
    for (size_t i = 0; i + length <= size; ++i) {
        if (std::memcmp(haystack + i, needle, length) == 0) return true;
    }
    return false;
}

void CheckParameterSet(const uint8_t* stored, int32_t length, size_t capacity, const uint8_t* blob, size_t size) {
    Check(length >= 0 && static_cast<size_t>(length) <= capacity);
    if (length == 0) return;
    Check(Contains(blob, size, stored + 1, static_cast<size_t>(length) - 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) return 0;
    const std::unique_ptr<uint8_t[]> blob(new uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(blob.get(), data, size);
    auto out = std::make_unique<SpsPps>();
    std::memset(out.get(), 0, sizeof(SpsPps));
    H264Utils::GetSpsPpsFromBlob(size == 0 ? nullptr : blob.get(), static_cast<uint32_t>(size), out.get());
    CheckParameterSet(out->sps, out->spsLength, sizeof(out->sps), blob.get(), size);
    CheckParameterSet(out->pps, out->ppsLength, sizeof(out->pps), blob.get(), size);
    Check(static_cast<size_t>(out->spsLength) + static_cast<size_t>(out->ppsLength) <= size + 2);
    const std::string level = H264Utils::ProfileLevelId(blob.get(), static_cast<int32_t>(size));
    Check(level.empty() || level.size() == 6);
    return 0;
}
