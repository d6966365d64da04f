// The host's media choices: --camera, --microphone, --size, --fps, --bitrate,
// --encoder and --list-encoders.
#include <gtest/gtest.h>

#include "Host/HostOptions.h"

namespace {

TEST(HostMediaOptionsTest, AcceptedArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* camera;
        const char* microphone;
        int width, height, fps, bitRate;
        const char* encoder;
    };
    const Case cases[] = {
        {{}, "", "", 0, 0, 0, 0, ""},
        {{"--camera", "1"}, "1", "", 0, 0, 0, 0, ""},
        {{"--camera=/dev/video2", "--microphone", "hw:1,0"}, "/dev/video2", "hw:1,0", 0, 0, 0, 0, ""},
        {{"--size", "640x480", "--fps", "15", "--bitrate", "500000"}, "", "", 640, 480, 15, 500000, ""},
        {{"--size=1920x1080", "--fps=240"}, "", "", 1920, 1080, 240, 0, ""},
        {{"--encoder", "x264"}, "", "", 0, 0, 0, 0, "x264"},
        {{"--encoder=v4l2m2m", "--bitrate=16000"}, "", "", 0, 0, 0, 16000, "v4l2m2m"},
    };
    for (const Case& c : cases) {
        const HostOptions options = HostOptions::Parse(c.args);
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(options.Error(), "");
        EXPECT_EQ(options.Camera(), c.camera);
        EXPECT_EQ(options.Microphone(), c.microphone);
        EXPECT_EQ(options.Width(), c.width);
        EXPECT_EQ(options.Height(), c.height);
        EXPECT_EQ(options.Fps(), c.fps);
        EXPECT_EQ(options.BitRate(), c.bitRate);
        EXPECT_EQ(options.Encoder(), c.encoder);
        EXPECT_EQ(options.ChoosesMedia(), !c.args.empty());
    }
}

TEST(HostMediaOptionsTest, MistakesAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--size", "640"}, "--size takes WIDTHxHEIGHT, for example 1280x720, not '640'"},
        {{"--size", "641x480"}, "--size takes an even width and height (4:2:0 pictures), not '641x480'"},
        {{"--size", "640x-480"}, "--size height takes a whole number from 2 to 8192, not '-480'"},
        {{"--size", "9000x480"}, "--size width takes a whole number from 2 to 8192, not '9000'"},
        {{"--fps", "0"}, "--fps takes a whole number from 1 to 240, not '0'"},
        {{"--fps", "30.5"}, "--fps takes a whole number from 1 to 240, not '30.5'"},
        {{"--bitrate", "99999999999"}, "--bitrate takes a whole number from 16000 to 100000000, not '99999999999'"},
        {{"--encoder", "nvenc"}, "unknown encoder 'nvenc' (use auto, x264, vaapi or v4l2m2m)"},
        {{"--camera"}, "--camera needs a value"},
        {{"--microphone="}, "--microphone needs a value"},
        {{"--list-encoders=yes"}, "unknown option '--list-encoders=yes'"},
    };
    for (const Case& c : cases) {
        const HostOptions options = HostOptions::Parse(c.args);
        EXPECT_EQ(options.Error(), c.error) << c.args[0];
        EXPECT_EQ(options.Width(), 0);
        EXPECT_EQ(options.Encoder(), "");
    }
}

TEST(HostMediaOptionsTest, ListEncodersNeedsNoMedia) {
    const HostOptions options = HostOptions::Parse({"--list-encoders", "--no-video", "--no-audio"});
    EXPECT_EQ(options.Error(), "");
    EXPECT_TRUE(options.ListEncoders());
}

}  // namespace
