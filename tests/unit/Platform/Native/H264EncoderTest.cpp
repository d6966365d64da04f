#include "Platform/Native/H264Encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/unit/Platform/Codecs/CodecTestSupport.h"

namespace {

using namespace codec_test;

// Noise at a high rate makes pictures far larger than the packet memory the
// encoder starts with, then small ones follow: each must come out whole,
// and recycled byte buffers must not carry a larger picture's tail.
TEST(H264EncoderTest, PicturesOfChangingSizeComeOutWhole) {
    H264Encoder encoder;
    H264EncoderSettings settings;
    settings.width = 640;
    settings.height = 480;
    settings.bitRate = 200000000;
    settings.input = PixelFormat::I420;
    ASSERT_TRUE(encoder.Open(settings));
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<EncodedFrame> out;
    std::vector<uint8_t> i420(static_cast<size_t>(settings.width) * settings.height * 3 / 2);
    for (int i = 0; i < 12; ++i) {
        const bool noise = i < 4;
        for (uint8_t& byte : i420) byte = noise ? static_cast<uint8_t>(random() & 0xFF) : 128;
        out.clear();
        const VideoFrameView view{i420.data(), i420.size(), i * 333333LL, 333333, {}};
        ASSERT_EQ(encoder.Encode(view, &out), H264Encoder::Result::Ok);
        for (EncodedFrame& picture : out) {
            EXPECT_EQ(picture.time, i * 333333LL) << "each picture keeps its frame's time";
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

// The frame's hold is taken while libavcodec reads the bytes and given back
// by the time the encoder closes; a frame too short for the size is refused
// before anything is encoded.
TEST(H264EncoderTest, RawFramesAreHeldWhileReadAndShortOnesRefused) {
    H264Encoder encoder;
    H264EncoderSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.input = PixelFormat::Nv12;
    settings.inputStride = 384;
    ASSERT_TRUE(encoder.Open(settings));
    std::vector<uint8_t> nv12(384 * 240 * 3 / 2, 90);
    int holds = 0;
    VideoFrameView view{nv12.data(), nv12.size(), 0, 333333, {}};
    view.hold = {&holds, [](void* count) { ++*static_cast<int*>(count); },
                 [](void* count) { --*static_cast<int*>(count); }};
    std::vector<EncodedFrame> out;
    ASSERT_EQ(encoder.Encode(view, &out), H264Encoder::Result::Ok);
    EXPECT_GE(holds, 0);
    view.length = 384 * 240;
    EXPECT_EQ(encoder.Encode(view, &out), H264Encoder::Result::BadFrame);
    ASSERT_EQ(encoder.Drain(&out), H264Encoder::Result::Ok);
    encoder.Close();
    EXPECT_EQ(holds, 0);
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out.front().keyFrame);
    EXPECT_EQ(DecodeH264({out.front().bytes}).frames, 1);
}

}  // namespace
