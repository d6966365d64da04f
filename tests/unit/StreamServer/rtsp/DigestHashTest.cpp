/*
 * Tests the hashing behind Digest authentication: the credentials hash for both algorithms, the
 * joining of parts with colons, and the lookup of algorithms by name.
 */
#include "StreamServer/rtsp/DigestHash.h"

#include <gtest/gtest.h>

#include "StreamServer/rtsp/DigestCredentials.h"

namespace {

// H(user:realm:password) of the RFC 2617 example (section 3.5).
TEST(DigestHashTest, Rfc2617Ha1) {
    const DigestCredentials credentials("Mufasa", "testrealm@host.com", "Circle Of Life");
    EXPECT_EQ(credentials.Ha1(DigestAlgorithm::Md5), "93f6d63f63019171263d2eef11aeea09");
    // Compared with the hash of the text joined by hand, which checks the order and the separators
    // of the three parts.
    EXPECT_EQ(credentials.Ha1(DigestAlgorithm::Sha256),
              DigestHash::Hex(DigestAlgorithm::Sha256, {"Mufasa:testrealm@host.com:Circle Of Life"}));
}

TEST(DigestHashTest, JoinsPartsWithColons) {
    // An empty part keeps its place, so both colons around it are hashed.
    EXPECT_EQ(DigestHash::Hex(DigestAlgorithm::Md5, {"a", "", "b"}), DigestHash::Hex(DigestAlgorithm::Md5, {"a::b"}));
    // Well-known digests of the empty text.
    EXPECT_EQ(DigestHash::Hex(DigestAlgorithm::Md5, {""}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(DigestHash::Hex(DigestAlgorithm::Sha256, {""}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(DigestHashTest, AlgorithmNames) {
    EXPECT_EQ(DigestHash::FromName("md5"), DigestAlgorithm::Md5);
    EXPECT_EQ(DigestHash::FromName("SHA-256"), DigestAlgorithm::Sha256);
    EXPECT_EQ(DigestHash::FromName("sha-256"), DigestAlgorithm::Sha256);
    // Near matches are refused: a known name with a suffix does not count as that algorithm.
    EXPECT_FALSE(DigestHash::FromName("MD5-sess"));
    EXPECT_FALSE(DigestHash::FromName("SHA-512-256"));
    EXPECT_FALSE(DigestHash::FromName(""));
}

}  // namespace
