#include "Platform/Codecs/X264Encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "CodecTestSupport.h"

namespace {

using namespace codec_test;

// Noise at a high rate makes pictures far larger than the packet memory the
// encoder starts with, then small ones follow: each must come out whole,
// and recycled byte buffers must not carry a larger picture's tail.
TEST(X264EncoderTest, PicturesOfChangingSizeComeOutWhole) {
    X264Encoder encoder;
    X264Settings settings;
    settings.width = 640;
    settings.height = 480;
    settings.bitRate = 200000000;
    ASSERT_EQ(encoder.Open(settings), S_OK);
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<EncodedPicture> out;
    for (int i = 0; i < 12; ++i) {
        AVFrame* frame = encoder.InputFrame();
        ASSERT_GE(av_frame_make_writable(frame), 0);
        const bool noise = i < 4;
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? settings.height : settings.height / 2;
            for (int y = 0; y < rows; ++y) {
                uint8_t* row = frame->data[plane] + y * frame->linesize[plane];
                for (int x = 0; x < frame->linesize[plane]; ++x) row[x] = noise ? random() & 0xFF : 128;
            }
        }
        out.clear();
        ASSERT_EQ(encoder.Encode(i, i == 0, &out), S_OK);
        for (EncodedPicture& picture : out) {
            pictures.push_back(picture.bytes);
            encoder.Recycle(std::move(picture.bytes));
        }
    }
    ASSERT_EQ(pictures.size(), 12u);
    const auto largest = std::max_element(pictures.begin(), pictures.end(),
                                          [](const auto& a, const auto& b) { return a.size() < b.size(); });
    EXPECT_GT(largest->size(), 256u * 1024u);  // beyond the first packet pool
    EXPECT_LT(pictures.back().size(), 10000u);
    const DecodeResult decoded = DecodeH264(pictures);
    EXPECT_EQ(decoded.frames, 12);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.width, 640);
    EXPECT_EQ(decoded.height, 480);
}

}  // namespace
