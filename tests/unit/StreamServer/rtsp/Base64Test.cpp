/*
 * Tests a Base64 encoder against known texts, then its optional length output and its refusal of
 * invalid input. The table covers all three remainders of the input length divided by 3, which
 * decide the padding.
 */
#include "StreamServer/rtsp/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Base64Case {
    std::vector<uint8_t> input;
    std::string expected;
};

class Base64Test : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64Test, EncodesAndReportsLength) {
    const Base64Case& c = GetParam();
    // No valid length is -1, so a result that was not written is noticed even for the empty input.
    int32_t length = -1;
    // For the empty case data() may be null. Null with length 0 must therefore give an empty text,
    // while null with length 3 is refused further down.
    auto text = Base64Encode(c.input.data(), static_cast<int32_t>(c.input.size()), &length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text.get()), c.expected);
    EXPECT_EQ(length, static_cast<int32_t>(c.expected.size()));
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

INSTANTIATE_TEST_SUITE_P(
    Vectors, Base64Test,
    ::testing::Values(Base64Case{{}, ""}, Base64Case{Bytes("f"), "Zg=="}, Base64Case{Bytes("fo"), "Zm8="},
                      Base64Case{Bytes("foo"), "Zm9v"}, Base64Case{Bytes("foob"), "Zm9vYg=="},
                      Base64Case{Bytes("fooba"), "Zm9vYmE="}, Base64Case{Bytes("foobar"), "Zm9vYmFy"},
                      Base64Case{{0xFF, 0xFE, 0xFD}, "//79"}, Base64Case{{0x00, 0x00, 0x00, 0x01}, "AAAAAQ=="},
                      // Parameter sets stored behind their start code share the first five characters.
                      Base64Case{{0x00, 0x00, 0x00, 0x01, 0x67}, "AAAAAWc="},
                      Base64Case{{0x00, 0x00, 0x00, 0x01, 0x68, 0xCE}, "AAAAAWjO"}));

TEST(Base64EncodeTest, LengthOutIsOptional) {
    const uint8_t data[] = {'f', 'o', 'o'};
    auto text = Base64Encode(data, 3, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text.get(), "Zm9v");
}

TEST(Base64EncodeTest, RefusesInvalidInput) {
    // A refused call must leave the caller's length alone, so it still holds 7 after both.
    int32_t length = 7;
    EXPECT_EQ(Base64Encode(nullptr, 3, &length), nullptr);
    const uint8_t data[] = {1};
    EXPECT_EQ(Base64Encode(data, -1, &length), nullptr);
    EXPECT_EQ(length, 7);
}

}  // namespace
