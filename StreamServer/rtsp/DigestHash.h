// Hexadecimal digests for Digest access authentication, on libavutil's hashes.
// Pure; callable from any thread.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

enum class DigestAlgorithm { Md5, Sha256 };

class DigestHash {
public:
    // Lower-case hex digest of the parts joined by ':', as H(a:b:c) is written
    // in RFC 7616. The parts are hashed in place: no joined copy is made, so a
    // password among them is not copied.
    static std::string Hex(DigestAlgorithm algorithm, std::initializer_list<std::string_view> parts);
    // "MD5" or "SHA-256", any case; nothing for another algorithm.
    static std::optional<DigestAlgorithm> FromName(std::string_view name);
    static const char* Name(DigestAlgorithm algorithm);
    // Length of the algorithm's hex digest: 32 or 64.
    static size_t HexLength(DigestAlgorithm algorithm);
};
