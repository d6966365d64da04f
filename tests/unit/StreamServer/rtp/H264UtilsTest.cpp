/*
 * Tests the H.264 byte stream helpers: finding start codes, splitting an SPS and PPS blob, reading
 * the profile from an SPS and spotting IDR slices. Most tests are tables of named cases run
 * through one parameterised body. Inputs in those tables are copied to heap blocks of their exact
 * size, so that a scan running past its range is caught by the sanitizer. Null and too short
 * inputs are tested next to the function they concern.
 */
#include "StreamServer/rtp/H264Utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// An exactly sized heap copy, so that any read past the end is an ASan finding.
std::unique_ptr<uint8_t[]> ExactCopy(const Bytes& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    // The data pointer of an empty vector may be null, which memcpy must not be given even for 0
    // bytes.
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

struct StartCodeCase {
    // Becomes part of the test name, so gtest allows only letters, digits and underscores here.
    const char* name;
    Bytes data;
    int offset;  // of the returned pointer; -1 for none
    uint8_t startCodeLength;
};

class FindStartCodeTest : public ::testing::TestWithParam<StartCodeCase> {};

// The returned pointer is the first byte after the start code. A zero in front of 00 00 01 belongs
// to the code and makes its length 4; further zeros do not, so 00 00 00 00 01 65 gives offset 5
// and length 4.
TEST_P(FindStartCodeTest, FindsFirstStartCodeWithinRange) {
    const StartCodeCase& c = GetParam();
    auto data = ExactCopy(c.data);
    // An arbitrary value that is no start code length, to show whether a failed search writes to
    // it.
    uint8_t length = 99;
    const uint8_t* found = FindStartCode(static_cast<const uint8_t*>(data.get()), c.data.size(), &length);
    if (c.offset < 0) {
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(length, 99) << "length must stay unchanged";
    } else {
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found - data.get(), c.offset);
        EXPECT_EQ(length, c.startCodeLength);
    }
}

// A start code counts only with at least 5 bytes from its first byte to the end of the range.
// Hence 00 00 01 67 42 is found, while 00 00 01 67 is not, alone or at the end of a longer buffer.
INSTANTIATE_TEST_SUITE_P(Cases, FindStartCodeTest,
                         ::testing::Values(StartCodeCase{"ThreeByte", {0, 0, 1, 0x67, 0x42}, 3, 3},
                                           StartCodeCase{"FourByte", {0, 0, 0, 1, 0x67}, 4, 4},
                                           StartCodeCase{"AfterOtherByte", {5, 0, 0, 1, 0x67, 0}, 4, 3},
                                           StartCodeCase{"ExtraLeadingZero", {0, 0, 0, 0, 1, 0x65}, 5, 4},
                                           StartCodeCase{"SkipsThree", {0, 0, 2, 0, 0, 1, 0x65, 0x88}, 6, 3},
                                           StartCodeCase{"SkipsFour", {0, 0, 0, 2, 0, 0, 1, 0x65, 0x88}, 7, 3},
                                           StartCodeCase{"SkipsTwo", {0, 7, 0, 0, 1, 0x65, 0x88}, 5, 3},
                                           StartCodeCase{"FirstOfTwo", {0, 0, 1, 0x67, 0, 0, 0, 1, 0x68}, 3, 3},
                                           StartCodeCase{"None", {1, 2, 3, 4, 5, 6}, -1, 0},
                                           StartCodeCase{"OnlyZeros", {0, 0, 0, 0, 0, 0, 0}, -1, 0},
                                           StartCodeCase{"InLastFourBytes", {0xAA, 0xBB, 0, 0, 1, 0x65}, -1, 0},
                                           StartCodeCase{"FourBytesOnly", {0, 0, 1, 0x67}, -1, 0},
                                           StartCodeCase{"ThreeBytes", {0, 0, 1}, -1, 0},
                                           StartCodeCase{"OneByte", {0}, -1, 0}, StartCodeCase{"Empty", {}, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The data does hold a start code, so the null result comes from the missing output alone.
TEST(FindStartCodeArgsTest, NullLengthOutFindsNothing) {
    const uint8_t data[] = {0, 0, 0, 1, 0x67};
    EXPECT_EQ(FindStartCode(data, sizeof data, nullptr), nullptr);
}

const Bytes kSpsNal = {0x67, 0x42, 0xC0, 0x1F, 0x8C, 0x8D, 0x40, 0x50, 0x1E, 0xD0};  // 10 bytes
const Bytes kPpsNal = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kCode4 = {0, 0, 0, 1};
const Bytes kCode3 = {0, 0, 1};

struct BlobCase {
    const char* name;
    Bytes blob;
    Bytes sps;  // expected stored forms; empty for length 0
    Bytes pps;
};

class GetSpsPpsFromBlobTest : public ::testing::TestWithParam<BlobCase> {};

// The SPS runs from the first start code to the second, and the PPS takes all the rest, including
// any later NAL unit. Both are stored with a 4-byte start code, whichever form the blob uses.
// Without a second start code neither is stored.
TEST_P(GetSpsPpsFromBlobTest, SplitsIntoStartCodeForm) {
    const BlobCase& c = GetParam();
    auto blob = ExactCopy(c.blob);
    SpsPps out{};
    H264Utils::GetSpsPpsFromBlob(blob.get(), c.blob.size(), &out);
    // The lengths must be right before they are used as ranges into the fixed fields.
    ASSERT_EQ(out.spsLength, static_cast<int32_t>(c.sps.size()));
    ASSERT_EQ(out.ppsLength, static_cast<int32_t>(c.pps.size()));
    EXPECT_EQ(Bytes(out.sps, out.sps + out.spsLength), c.sps);
    EXPECT_EQ(Bytes(out.pps, out.pps + out.ppsLength), c.pps);
}

const Bytes kLongNal(997, 0x55);  // 1001 bytes behind a 4-byte start code or a padded 3-byte one
// With a 4-byte start code this makes 1000 bytes, which is still stored.
const Bytes kFittingNal(996, 0x55);

// The size limit applies to the stored form. A NAL unit of 997 bytes behind a 3-byte code takes
// 1000 bytes in the blob, but 1001 once the code is padded, so it is refused. A refused set has
// length 0 and does not affect the other one.
INSTANTIATE_TEST_SUITE_P(
    Blobs, GetSpsPpsFromBlobTest,
    ::testing::Values(
        BlobCase{"FourByteCodes", Concat({kCode4, kSpsNal, kCode4, kPpsNal}), Concat({kCode4, kSpsNal}),
                 Concat({kCode4, kPpsNal})},
        BlobCase{"ThreeByteCodes", Concat({kCode3, kSpsNal, kCode3, kPpsNal}), Concat({kCode4, kSpsNal}),
                 Concat({kCode4, kPpsNal})},
        BlobCase{"MixedCodes", Concat({kCode3, kSpsNal, kCode4, kPpsNal}), Concat({kCode4, kSpsNal}),
                 Concat({kCode4, kPpsNal})},
        BlobCase{"TrailingNalInPps", Concat({kCode4, kSpsNal, kCode4, kPpsNal, kCode4, {0x06, 0x05, 0x01}}),
                 Concat({kCode4, kSpsNal}), Concat({kCode4, kPpsNal, kCode4, {0x06, 0x05, 0x01}})},
        BlobCase{"NoStartCode", Concat({kSpsNal, kPpsNal}), {}, {}},
        BlobCase{"OneStartCode", Concat({kCode4, kSpsNal, kPpsNal}), {}, {}},
        BlobCase{"SecondInLastFourBytes", Concat({kCode4, kSpsNal, kCode3, {0x68}}), {}, {}},
        BlobCase{"EmptyBlob", {}, {}, {}},
        BlobCase{"SpsFillsField", Concat({kCode4, kFittingNal, kCode4, kPpsNal}), Concat({kCode4, kFittingNal}),
                 Concat({kCode4, kPpsNal})},
        BlobCase{"PaddedSpsFillsField", Concat({kCode3, kFittingNal, kCode4, kPpsNal}), Concat({kCode4, kFittingNal}),
                 Concat({kCode4, kPpsNal})},
        BlobCase{"SpsTooLong", Concat({kCode4, kLongNal, kCode4, kPpsNal}), {}, Concat({kCode4, kPpsNal})},
        BlobCase{"PaddedSpsTooLong", Concat({kCode3, kLongNal, kCode4, kPpsNal}), {}, Concat({kCode4, kPpsNal})},
        BlobCase{"PpsTooLong", Concat({kCode4, kSpsNal, kCode4, kLongNal}), Concat({kCode4, kSpsNal}), {}},
        BlobCase{"PaddedPpsTooLong", Concat({kCode4, kSpsNal, kCode3, kLongNal}), Concat({kCode4, kSpsNal}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetSpsPpsFromBlobArgsTest, NullBlobLeavesRecordEmpty) {
    SpsPps out{};
    H264Utils::GetSpsPpsFromBlob(nullptr, 20, &out);
    EXPECT_EQ(out.spsLength, 0);
    EXPECT_EQ(out.ppsLength, 0);
}

// The result is the three bytes after the NAL header as lower-case hex. A start code of either
// length may come first or be absent.
TEST(H264UtilsTest, ProfileLevelIdIsTheSpsOwnThreeBytes) {
    const uint8_t sps[] = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xC0, 0x1F, 0xD9};
    EXPECT_EQ(H264Utils::ProfileLevelId(sps, sizeof sps), "42c01f");
    EXPECT_EQ(H264Utils::ProfileLevelId(sps + 4, sizeof sps - 4), "42c01f") << "without start code";
    // The header 0x27 differs from 0x67 in its reference bits only; the low five bits are 7, an
    // SPS, in both.
    const uint8_t high[] = {0x00, 0x00, 0x01, 0x27, 0x64, 0x00, 0x28};
    EXPECT_EQ(H264Utils::ProfileLevelId(high, sizeof high), "640028");
    const uint8_t pps[] = {0x00, 0x00, 0x00, 0x01, 0x68, 0xCE, 0x3C, 0x80};
    EXPECT_EQ(H264Utils::ProfileLevelId(pps, sizeof pps), "") << "not an SPS";
    // Seven bytes are the start code, the NAL header and only two of the three bytes wanted.
    EXPECT_EQ(H264Utils::ProfileLevelId(sps, 7), "") << "too short";
    EXPECT_EQ(H264Utils::ProfileLevelId(nullptr, 0), "");
}

struct IdrCase {
    const char* name;
    Bytes frame;
    bool holdsIdr;
};

class HoldsIdrSliceTest : public ::testing::TestWithParam<IdrCase> {};

// The type is in the low five bits of the byte after a start code, and 5 is an IDR slice: both
// 0x65 and 0x25 count, 0x41 is type 1. The same byte value elsewhere in a slice means nothing.
TEST_P(HoldsIdrSliceTest, FindsAnIdrSliceBehindAnyStartCode) {
    const Bytes& frame = GetParam().frame;
    const auto copy = ExactCopy(frame);
    EXPECT_EQ(H264Utils::HoldsIdrSlice(copy.get(), static_cast<uint32_t>(frame.size())), GetParam().holdsIdr);
}

const Bytes kStart4{0, 0, 0, 1};
const Bytes kStart3{0, 0, 1};

INSTANTIATE_TEST_SUITE_P(
    Frames, HoldsIdrSliceTest,
    ::testing::Values(IdrCase{"SpsPpsIdr",
                              Concat({kStart4, {0x67, 1, 2}, kStart4, {0x68, 3}, kStart3, {0x65, 4, 5, 6}}), true},
                      IdrCase{"IdrAlone", Concat({kStart3, {0x65, 0x88, 0x80}}), true},
                      IdrCase{"IdrAfterSei", Concat({kStart4, {0x06, 5, 1, 0x80}, kStart4, {0x25, 1, 2}}), true},
                      IdrCase{"PredictedSlice", Concat({kStart4, {0x41, 0x9A, 0x02}}), false},
                      IdrCase{"ParameterSetsAlone", Concat({kStart4, {0x67, 1, 2}, kStart4, {0x68, 3, 4}}), false},
                      // 0x65 inside a slice's bytes, not behind a start code.
                      IdrCase{"IdrByteInsideASlice", Concat({kStart4, {0x41, 0x65, 0x65, 0x65}}), false},
                      IdrCase{"NoStartCode", Bytes{0x65, 1, 2, 3, 4, 5}, false}, IdrCase{"Empty", Bytes{}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The length claims 100 bytes, so the pointer has to be checked before anything is read.
TEST(HoldsIdrSliceArgsTest, NullFrameHoldsNone) { EXPECT_FALSE(H264Utils::HoldsIdrSlice(nullptr, 100)); }

}  // namespace
