/*
 * Feeds argument lists to HostOptions::Parse and checks the resulting options, error texts and
 * usage text. Parse reports a mistake through Error() on the object it returns, so callers must
 * look there before acting on the other values. An empty error means the arguments were accepted,
 * and options that were not given keep their defaults: both media on, source Auto, profile Exact.
 */
#include "Host/HostOptions.h"

#include <gtest/gtest.h>

namespace {

using Source = HostOptions::Source;

TEST(HostOptionsTest, AcceptedArguments) {
    struct Case {
        std::vector<std::string> args;
        bool video;
        bool audio;
        Source source;
        bool help;
        bool version;
    };
    // When an option is repeated the last value wins, so test followed by auto ends as Auto.
    // Switching off both media is accepted together with --help, since nothing will be streamed
    // then.
    const Case cases[] = {
        {{}, true, true, Source::Auto, false, false},
        {{"--no-video"}, false, true, Source::Auto, false, false},
        {{"--no-audio", "--source", "test"}, true, false, Source::Test, false, false},
        {{"--source=system"}, true, true, Source::System, false, false},
        {{"--source", "test", "--source", "auto"}, true, true, Source::Auto, false, false},
        {{"--help"}, true, true, Source::Auto, true, false},
        {{"-h"}, true, true, Source::Auto, true, false},
        {{"--version"}, true, true, Source::Auto, false, true},
        {{"--no-video", "--no-audio", "--help"}, false, false, Source::Auto, true, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        // Builds a label from the whole argument list, so that a failure names its row.
        for (const std::string& arg : c.args) joined += arg + " ";
        SCOPED_TRACE(joined);
        const HostOptions options = HostOptions::Parse(c.args);
        EXPECT_EQ(options.Error(), "");
        EXPECT_EQ(options.StreamVideo(), c.video);
        EXPECT_EQ(options.StreamAudio(), c.audio);
        EXPECT_EQ(options.DeviceSource(), c.source);
        EXPECT_EQ(options.ShowHelp(), c.help);
        EXPECT_EQ(options.ShowVersion(), c.version);
    }
}

TEST(HostOptionsTest, RtspProfileIsExactUnlessAskedFor) {
    using Profile = HostOptions::RtspProfile;
    // The last row goes back to exact, which shows that a later value replaces an earlier one and
    // not just the default.
    const std::pair<std::vector<std::string>, Profile> cases[] = {
        {{}, Profile::Exact},
        {{"--rtsp-profile", "standard"}, Profile::Standard},
        {{"--rtsp-profile=standard"}, Profile::Standard},
        {{"--rtsp-profile", "standard", "--rtsp-profile", "exact"}, Profile::Exact},
    };
    for (const auto& [args, profile] : cases) {
        const HostOptions options = HostOptions::Parse(args);
        EXPECT_EQ(options.Error(), "");
        EXPECT_EQ(options.GetRtspProfile(), profile);
    }
    EXPECT_NE(HostOptions::Usage("nuv-stream-server").find("--rtsp-profile exact|standard"), std::string::npos);
}

TEST(HostOptionsTest, MistakesAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // A missing value and an empty one differ for --source: without a value the message lists the
    // choices, while "--source=" passes the empty text on and has it refused as an unknown source.
    // A bare word such as extra is treated as an unknown option.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--source"}, "--source needs a value: auto, system or test"},
        {{"--source", "camera"}, "unknown source 'camera' (use auto, system or test)"},
        {{"--source="}, "unknown source '' (use auto, system or test)"},
        {{"--no-video", "--no-audio"}, "--no-video and --no-audio together leave nothing to stream"},
        {{"--no-video", "extra"}, "unknown option 'extra'"},
        {{"--rtsp-profile"}, "--rtsp-profile needs a value"},
        {{"--rtsp-profile", "strict"}, "unknown RTSP profile 'strict' (use exact or standard)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const HostOptions options = HostOptions::Parse(c.args);
        EXPECT_EQ(options.Error(), c.error);
        // A failed parse keeps the defaults, so nothing half-parsed is acted on.
        EXPECT_TRUE(options.StreamVideo());
        EXPECT_TRUE(options.StreamAudio());
        EXPECT_FALSE(options.ShowHelp());
    }
}

TEST(HostOptionsTest, UsageListsEveryOption) {
    const std::string usage = HostOptions::Usage("nuv-stream-server");
    for (const char* option : {"--no-video", "--no-audio", "--source auto|system|test", "--help", "--version"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    // Searching backwards from position 0 can only match at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(usage.rfind("Usage: nuv-stream-server", 0), 0u);
}

}  // namespace
