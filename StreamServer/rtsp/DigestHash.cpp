/*
 * Feeds the parts one at a time into a libavutil hash context and reads the result back as hex
 * text. The remaining functions translate between an algorithm, its protocol name and its digest
 * length.
 */
#include "StreamServer/rtsp/DigestHash.h"

extern "C" {
#include <libavutil/hash.h>
}

#include <memory>
#include <new>
#include <strings.h>

namespace {

struct HashContextDeleter {
    void operator()(AVHashContext* context) const { av_hash_freep(&context); }
};
using HashContext = std::unique_ptr<AVHashContext, HashContextDeleter>;

// libavutil's names for the two algorithms.
const char* LibraryName(DigestAlgorithm algorithm) { return algorithm == DigestAlgorithm::Md5 ? "MD5" : "SHA256"; }

void Update(AVHashContext* context, std::string_view text) {
    av_hash_update(context, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

std::string DigestHash::Hex(DigestAlgorithm algorithm, std::initializer_list<std::string_view> parts) {
    AVHashContext* raw = nullptr;
    // Both names are built into libavutil: only a failed allocation fails here.
    if (av_hash_alloc(&raw, LibraryName(algorithm)) < 0) throw std::bad_alloc();
    const HashContext context(raw);
    av_hash_init(context.get());
    bool first = true;
    for (const std::string_view part : parts) {
        // The colon goes only between parts, so {a, b} hashes as a:b, and an empty part still
        // keeps its separator.
        if (!first) Update(context.get(), ":");
        Update(context.get(), part);
        first = false;
    }
    // av_hash_final_hex also writes a terminating zero, so the buffer is 33 or 65 bytes long and
    // the resize below cuts the last one off.
    std::string hex(HexLength(algorithm) + 1, '\0');
    av_hash_final_hex(context.get(), reinterpret_cast<uint8_t*>(hex.data()), static_cast<int>(hex.size()));
    hex.resize(HexLength(algorithm));
    return hex;
}

std::optional<DigestAlgorithm> DigestHash::FromName(std::string_view name) {
    const auto is = [name](std::string_view known) {
        // The lengths are compared first, so a longer name such as SHA-256-sess does not match by
        // its prefix, and name needs no terminating zero.
        return name.size() == known.size() && strncasecmp(name.data(), known.data(), known.size()) == 0;
    };
    if (is("MD5")) return DigestAlgorithm::Md5;
    if (is("SHA-256")) return DigestAlgorithm::Sha256;
    return std::nullopt;
}

const char* DigestHash::Name(DigestAlgorithm algorithm) {
    return algorithm == DigestAlgorithm::Md5 ? "MD5" : "SHA-256";
}

size_t DigestHash::HexLength(DigestAlgorithm algorithm) { return algorithm == DigestAlgorithm::Md5 ? 32 : 64; }
