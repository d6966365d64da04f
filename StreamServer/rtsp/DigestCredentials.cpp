/*
 * Computes both digests once at construction, so a later check only picks a ready string, and
 * overwrites them at destruction.
 */
#include "StreamServer/rtsp/DigestCredentials.h"

#include <string.h>

DigestCredentials::DigestCredentials(std::string_view user, std::string_view realm, std::string_view password)
    : user(user),
      realm(realm),
      ha1Md5(DigestHash::Hex(DigestAlgorithm::Md5, {user, realm, password})),
      ha1Sha256(DigestHash::Hex(DigestAlgorithm::Sha256, {user, realm, password})) {}

DigestCredentials::~DigestCredentials() {
    // Unlike a plain memset, explicit_bzero is not optimised away although the strings die right
    // after.
    explicit_bzero(ha1Md5.data(), ha1Md5.size());
    explicit_bzero(ha1Sha256.data(), ha1Sha256.size());
}

const std::string& DigestCredentials::Ha1(DigestAlgorithm algorithm) const {
    return algorithm == DigestAlgorithm::Md5 ? ha1Md5 : ha1Sha256;
}
