/*
 * Checks the parsers that turn format text for the test camera and the test microphone into
 * numbers. Each test walks a table of texts, compares whether a format came back at all, and
 * compares the fields only for texts that should parse.
 */
#include "Platform/Native/TestDeviceFormat.h"

#include <gtest/gtest.h>

namespace {

// One row of the camera table; the numbers and the fourcc are compared only when valid is true.
struct CameraCase {
    const char* text;
    bool valid;
    uint32_t width, height, fps;
    uint32_t fourcc;
};

TEST(TestDeviceFormatTest, ParsesCameraFormats) {
    // The first row shows that NV12 is the default without a suffix. The rejected rows cover an
    // empty or lowercase suffix, trailing and leading characters, an odd width, zeros, a rate of
    // 241, a width of 8000 and one too large for 32 bits.
    const CameraCase cases[] = {
        {"1280x720@30", true, 1280, 720, 30, V4L2_PIX_FMT_NV12},
        {"640x480@15:YUY2", true, 640, 480, 15, V4L2_PIX_FMT_YUYV},
        {"1920x1080@60:I420", true, 1920, 1080, 60, V4L2_PIX_FMT_YUV420},
        {"320x240@30:MJPG", true, 320, 240, 30, V4L2_PIX_FMT_MJPEG},
        {"1280x720@30:NV12", true, 1280, 720, 30, V4L2_PIX_FMT_NV12},
        {"", false, 0, 0, 0, 0u},
        {"1280x720", false, 0, 0, 0, 0u},
        {"1280*720@30", false, 0, 0, 0, 0u},
        {"1280x720@30:RGB3", false, 0, 0, 0, 0u},
        {"1280x720@30:nv12", false, 0, 0, 0, 0u},
        {"1280x720@30:", false, 0, 0, 0, 0u},
        {"1280x720@30x", false, 0, 0, 0, 0u},
        {"1281x720@30", false, 0, 0, 0, 0u},
        {"0x720@30", false, 0, 0, 0, 0u},
        {"1280x720@0", false, 0, 0, 0, 0u},
        {"1280x720@241", false, 0, 0, 0, 0u},
        {"-1280x720@30", false, 0, 0, 0, 0u},
        {" 1280x720@30", false, 0, 0, 0, 0u},
        {"99999999999x720@30", false, 0, 0, 0, 0u},
        {"8000x720@30", false, 0, 0, 0, 0u},
    };
    for (const CameraCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto format = TestDeviceFormat::ParseCamera(c.text);
        // Must be fatal: the lines below dereference the format, which would be empty on a
        // mismatch.
        ASSERT_EQ(format.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(format->width, c.width);
        EXPECT_EQ(format->height, c.height);
        EXPECT_EQ(format->fps, c.fps);
        EXPECT_EQ(format->fourcc, c.fourcc);
    }
}

TEST(TestDeviceFormatTest, ParsesMicrophoneFormats) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t rate, channels;
    };
    // Rows sit on both sides of the limits: 8000 Hz parses and 7999 does not, 8 channels parse
    // while 9 and 0 do not.
    const Case cases[] = {
        {"48000x2", true, 48000, 2}, {"16000x1", true, 16000, 1}, {"44100x6", true, 44100, 6},
        {"8000x8", true, 8000, 8},   {"48000", false, 0, 0},      {"48000x0", false, 0, 0},
        {"48000x9", false, 0, 0},    {"7999x2", false, 0, 0},     {"48000x2x", false, 0, 0},
        {"x2", false, 0, 0},         {"48000x2 ", false, 0, 0},   {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto format = TestDeviceFormat::ParseMicrophone(c.text);
        ASSERT_EQ(format.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(format->sampleRate, c.rate);
        EXPECT_EQ(format->channels, c.channels);
    }
}

}  // namespace
