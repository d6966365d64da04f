/*
 * Checks the text lines of the device listing against a test camera and a test microphone set
 * through environment variables.
 */
#include "Facade/CaptureDevices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/ScopedEnv.h"

namespace {

TEST(CaptureDevicesTest, ListsTestDevicesFirstWithTheirFormats) {
    std::vector<std::string> lines;
    {
        // Put back what the program's environment had: later tests use the test devices.
        const ScopedEnv devices("NUV_TEST_DEVICES", "1");
        const ScopedEnv camera("NUV_TEST_CAMERA", "640x480@15:YUY2");
        const ScopedEnv microphone("NUV_TEST_MICROPHONE", "16000x1");
        lines = WrapperCLI::CaptureDevices::List();
    }
    // Two headings with one device under each make four lines; stopping here keeps the indexing
    // below in range.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "video capture devices:");
    EXPECT_EQ(lines[1], "  [0] nuvstream Test Camera: YUY2 640x480 @ 15/1 fps");
    // Searched for rather than indexed, since further cameras may be listed before the audio
    // heading.
    const auto audio = std::find(lines.begin(), lines.end(), "audio capture devices:");
    ASSERT_NE(audio, lines.end());
    ASSERT_NE(audio + 1, lines.end());
    EXPECT_EQ(*(audio + 1), "  [0] nuvstream Test Microphone: PCM 16-bit 16000 Hz 1 channel(s)");
}

}  // namespace
