/*
 * Checks how H264MediaType reads and judges media types, without creating an encoder. ParseOutput
 * turns an output type into H264EncoderSettings, CheckInput holds a camera type against such
 * settings, and PixelFormatOf maps a subtype to the native pixel format. The tests start from
 * valid types made by the shared helpers and change one attribute or a few.
 */
#include "Platform/Codecs/H264MediaType.h"

#include <gtest/gtest.h>

#include "CodecTestSupport.h"

namespace {

using namespace codec_test;

TEST(H264MediaTypeTest, ParseOutputReadsTheStreamSettings) {
    const ComPtr<IMFMediaType> camera = CameraType(MFVideoFormat_NV12, 1280, 720);
    const ComPtr<IMFMediaType> output = H264OutputType(camera.Get());
    // This and the next two lines replace values the helper set (30/1, 3,000,000 and Base), so the
    // expectations cannot be met by fixed defaults. The rate stays a fraction, since 30000/1001
    // has no exact decimal form.
    MFSetAttributeRatio(output.Get(), MF_MT_FRAME_RATE, 30000, 1001);
    output->SetUINT32(MF_MT_AVG_BITRATE, 2500000);
    output->SetUINT32(MF_MT_MPEG2_PROFILE, eAVEncH264VProfile_High);
    H264EncoderSettings settings;
    ASSERT_EQ(H264MediaType::ParseOutput(output.Get(), &settings), S_OK);
    EXPECT_EQ(settings.width, 1280);
    EXPECT_EQ(settings.height, 720);
    EXPECT_EQ(settings.fpsNumerator, 30000);
    EXPECT_EQ(settings.fpsDenominator, 1001);
    EXPECT_EQ(settings.bitRate, 2500000);
    // 100 is the profile_idc of High.
    EXPECT_EQ(settings.profile, 100);
    // Without a profile the stream is Baseline.
    output->DeleteItem(MF_MT_MPEG2_PROFILE);
    // Uses the same settings object, which still holds 100, so the default has to be written and
    // not just left alone.
    ASSERT_EQ(H264MediaType::ParseOutput(output.Get(), &settings), S_OK);
    EXPECT_EQ(settings.profile, 66);
}

// One change that makes an otherwise valid output type unacceptable.
struct OutputCase {
    const char* what;
    void (*spoil)(IMFMediaType* output);
};

TEST(H264MediaTypeTest, ParseOutputRefusesSizesAndRatesOutOfRange) {
    // The values sit just past a limit: 8194 is the next even width after 8192, so it cannot be
    // refused for being odd, and 241 is one above the highest rate.
    const OutputCase cases[] = {
        {"zero height", [](IMFMediaType* o) { MFSetAttributeSize(o, MF_MT_FRAME_SIZE, 320, 0); }},
        {"odd height", [](IMFMediaType* o) { MFSetAttributeSize(o, MF_MT_FRAME_SIZE, 320, 241); }},
        {"wider than 8192", [](IMFMediaType* o) { MFSetAttributeSize(o, MF_MT_FRAME_SIZE, 8194, 240); }},
        {"zero rate denominator", [](IMFMediaType* o) { MFSetAttributeRatio(o, MF_MT_FRAME_RATE, 30, 0); }},
        {"above 240 frames/s", [](IMFMediaType* o) { MFSetAttributeRatio(o, MF_MT_FRAME_RATE, 241, 1); }},
        {"zero bit rate", [](IMFMediaType* o) { o->SetUINT32(MF_MT_AVG_BITRATE, 0); }},
    };
    for (const OutputCase& c : cases) {
        const ComPtr<IMFMediaType> output = H264OutputType(CameraType(MFVideoFormat_NV12, 320, 240).Get());
        c.spoil(output.Get());
        H264EncoderSettings settings;
        EXPECT_EQ(H264MediaType::ParseOutput(output.Get(), &settings), MF_E_INVALIDMEDIATYPE) << c.what;
        // A new settings object has width 0. In the odd height case the width of 320 is itself
        // valid, so writing fields before the whole type is checked would show here.
        EXPECT_EQ(settings.width, 0) << c.what << ": settings written on failure";
    }
    // The limits themselves are accepted.
    const ComPtr<IMFMediaType> output = H264OutputType(CameraType(MFVideoFormat_NV12, 8192, 8192).Get());
    MFSetAttributeRatio(output.Get(), MF_MT_FRAME_RATE, 240, 1);
    H264EncoderSettings settings;
    EXPECT_EQ(H264MediaType::ParseOutput(output.Get(), &settings), S_OK);
}

// A 640x480 input type with its stride and the answer CheckInput must give.
struct InputCase {
    const GUID* subtype;
    UINT32 stride;  // 0: none set
    HRESULT result;
};

TEST(H264MediaTypeTest, CheckInputGivesTheSubtypeAndAStrideThatFitsTheFrame) {
    H264EncoderSettings output;
    output.width = 640;
    output.height = 480;
    // A row needs 640 bytes in NV12, with one luma byte per pixel, and 1280 in YUY2, with two
    // bytes per pixel. One byte less is refused; more, such as 768, is padding and is accepted.
    const InputCase cases[] = {
        {&MFVideoFormat_NV12, 0, S_OK},
        {&MFVideoFormat_NV12, 640, S_OK},
        {&MFVideoFormat_NV12, 768, S_OK},
        {&MFVideoFormat_NV12, 639, MF_E_INVALIDMEDIATYPE},
        {&MFVideoFormat_IYUV, 704, S_OK},
        {&MFVideoFormat_YUY2, 1280, S_OK},
        {&MFVideoFormat_YUY2, 1279, MF_E_INVALIDMEDIATYPE},
        // A compressed frame has no rows: its stride is not checked.
        {&MFVideoFormat_MJPG, 16, S_OK},
        {&MFVideoFormat_RGB32, 0, MF_E_INVALIDMEDIATYPE},
    };
    for (const InputCase& c : cases) {
        const ComPtr<IMFMediaType> input = CameraType(*c.subtype, 640, 480);
        if (c.stride != 0) input->SetUINT32(MF_MT_DEFAULT_STRIDE, c.stride);
        GUID subtype = GUID_NULL;
        // A value no case uses, so a type without a stride passes only if CheckInput writes 0.
        uint32_t stride = 12345;
        UINT32 width = 0, height = 0;
        EXPECT_EQ(H264MediaType::CheckInput(input.Get(), output, &subtype, &stride, &width, &height), c.result)
            << c.stride;
        // Checked for refused types as well: the subtype must be reported even when the result is
        // an error.
        EXPECT_EQ(subtype, *c.subtype);
        if (c.result == S_OK) {
            EXPECT_EQ(stride, c.stride);
        }
    }
}

TEST(H264MediaTypeTest, EveryOfferedSubtypeHasANativeFormatAndNoOtherDoes) {
    // Walks the offered list itself, so a subtype added there without a pixel format fails here.
    for (const GUID* subtype : H264MediaType::kInputSubtypes)
        EXPECT_TRUE(H264MediaType::PixelFormatOf(*subtype).has_value());
    // IYUV and I420 are two subtypes for the same planar layout, hence the one native format.
    EXPECT_EQ(H264MediaType::PixelFormatOf(MFVideoFormat_IYUV), PixelFormat::I420);
    EXPECT_EQ(H264MediaType::PixelFormatOf(MFVideoFormat_MJPG), PixelFormat::Mjpeg);
    EXPECT_FALSE(H264MediaType::PixelFormatOf(MFVideoFormat_H264).has_value());
    EXPECT_FALSE(H264MediaType::PixelFormatOf(MFVideoFormat_RGB32).has_value());
}

}  // namespace
