// Which camera format serves an asked size and rate, and what is refused.
#include "StreamServer/pipeline/CameraFormatChoice.h"

#include <gtest/gtest.h>

namespace {

// A webcam's list: 640x480 and 1280x720 at 30 and 15 fps, 1920x1080 at 30 and
// 5 fps, 320x240 at 30, a 4:3 800x600 at 20.
const std::vector<OfferedVideoFormat> kWebcam = {
    {640, 480, 30, 1},   {640, 480, 15, 1},  {1280, 720, 30, 1}, {1280, 720, 15, 1},
    {1920, 1080, 30, 1}, {1920, 1080, 5, 1}, {320, 240, 30, 1},  {800, 600, 20, 1},
};

// Each case names the expected entry of kWebcam by its index and the size and rate that come out,
// which differ from that entry when the picture is scaled or frames are dropped. A zero size or
// rate in the request means that it was not asked for.
TEST(CameraFormatChoiceTest, PicksTheOfferedFormatOrTheNearestOrScales) {
    struct Case {
        const char* what;
        uint32_t width, height, fps;
        size_t index;
        // Stays 0 when no rate was asked for, even though the chosen entry has a rate of its own.
        uint32_t outWidth, outHeight, rateNumerator;
        bool scaled, dropsFrames;
        // Whether a note is expected, which is so in the cases where the result differs from the
        // request.
        bool noted;
    };
    // For 960x540 no offered size is near, so 1280x720, the smallest 16:9 size that covers it, is
    // taken and scaled. For 1920x1080 at 10 fps the offers are 30 and 5: 5 is too slow, so 30 is
    // taken and frames are dropped. At 25 fps the 30 fps format is near enough to be used as it
    // is, and the result reports 30.
    const Case cases[] = {
        {"nothing asked: the first", 0, 0, 0, 0, 640, 480, 0, false, false, false},
        {"offered size, first rate", 1280, 720, 0, 2, 1280, 720, 0, false, false, false},
        {"offered size and rate", 1280, 720, 15, 3, 1280, 720, 15, false, false, false},
        {"only a rate: the first size", 0, 0, 15, 1, 640, 480, 15, false, false, false},
        {"near, same aspect first", 1216, 684, 30, 2, 1280, 720, 30, false, false, true},
        {"near, a close aspect when none of the same", 780, 590, 0, 7, 800, 600, 0, false, false, true},
        {"none near: the smallest covering of the same aspect, scaled", 960, 540, 0, 2, 960, 540, 0, true, false, true},
        {"another aspect is not near: scaled", 1000, 500, 0, 2, 1000, 500, 0, true, false, true},
        {"a little faster than offered: the fastest", 640, 480, 35, 0, 640, 480, 30, false, false, true},
        {"small sizes are scaled from the smallest covering", 160, 120, 0, 6, 160, 120, 0, true, false, true},
        {"nearest rate when near", 1920, 1080, 25, 4, 1920, 1080, 30, false, false, true},
        {"only faster rates: frames dropped", 320, 240, 10, 6, 320, 240, 10, false, true, true},
        {"no faster one: the nearest slower", 800, 600, 24, 7, 800, 600, 20, false, false, true},
        {"dropping from the slowest faster rate", 1920, 1080, 10, 4, 1920, 1080, 10, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const auto pick = CameraFormatChoice::Choose(kWebcam, c.width, c.height, c.fps, &error);
        // Must stop the test here, because the checks below dereference the pick.
        ASSERT_TRUE(pick.has_value()) << error;
        EXPECT_EQ(pick->index, c.index);
        EXPECT_EQ(pick->width, c.outWidth);
        EXPECT_EQ(pick->height, c.outHeight);
        EXPECT_EQ(pick->rateNumerator, c.rateNumerator);
        EXPECT_EQ(pick->scaled, c.scaled);
        EXPECT_EQ(pick->dropsFrames, c.dropsFrames);
        EXPECT_EQ(!pick->note.empty(), c.noted) << pick->note;
    }
}

TEST(CameraFormatChoiceTest, OutOfRangeIsRefusedWithWhatTheCameraOffers) {
    struct Case {
        uint32_t width, height, fps;
        const char* start;
    };
    // 1920x1200 is refused although its width fits, because the height exceeds 1080. The lower
    // limit is 32x32 and not the smallest offered 320x240, since smaller pictures can be made by
    // scaling.
    const Case cases[] = {
        {3840, 2160, 0, "3840x2160 is out of the camera's range (32x32 to 1920x1080)"},
        {1920, 1200, 0, "1920x1200 is out of the camera's range"},
        {16, 16, 0, "16x16 is out of the camera's range"},
        {0, 0, 60, "60 fps is above the camera's fastest rate (30 fps)"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(CameraFormatChoice::Choose(kWebcam, c.width, c.height, c.fps, &error).has_value());
        // rfind with position 0 matches only at the very start, so this is a prefix test; the
        // offer list follows in the same message.
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
        // The list keeps the order of kWebcam and joins the rates of one size, so its eight
        // entries become five groups.
        EXPECT_NE(error.find("it offers 640x480 at 30 and 15 fps, 1280x720 at 30 and 15 fps, 1920x1080 at 30 and 5 "
                             "fps, 320x240 at 30 fps, 800x600 at 20 fps"),
                  std::string::npos)
            << error;
    }
    std::string error;
    // An empty list is refused even when nothing is asked for, and has its own message because
    // there is no range to quote.
    EXPECT_FALSE(CameraFormatChoice::Choose({}, 0, 0, 0, &error).has_value());
    EXPECT_EQ(error, "the camera offers no format");
}

TEST(CameraFormatChoiceTest, TheNoteSaysWhatDiffersFromTheRequest) {
    std::string error;
    // No rate is asked for, so the note's request part names only the size, while its offer part
    // still gives the chosen format's 30 fps.
    const auto near = CameraFormatChoice::Choose(kWebcam, 1216, 684, 0, &error);
    ASSERT_TRUE(near.has_value());
    EXPECT_EQ(near->note, "asked for 1216x684; the camera offers 1280x720 at 30 fps");
    // Both 1280x720 rates, 30 and 15, are faster than 10. The slower of them is taken, so fewer
    // frames have to be dropped.
    const auto scaled = CameraFormatChoice::Choose(kWebcam, 960, 540, 10, &error);
    ASSERT_TRUE(scaled.has_value());
    EXPECT_EQ(scaled->note,
              "asked for 960x540 10 fps; the camera offers 1280x720 at 15 fps, scaled to 960x540, frames dropped to "
              "10 fps");
    // 30000/1001 is about 29.97 fps, which serves a request for 30. The result keeps the exact
    // fraction instead of rounding it to 30/1.
    const auto ntsc = CameraFormatChoice::Choose({{640, 480, 30000, 1001}}, 0, 0, 30, &error);
    ASSERT_TRUE(ntsc.has_value());
    EXPECT_EQ(ntsc->rateNumerator, 30000u);
    EXPECT_EQ(ntsc->rateDenominator, 1001u);
}

}  // namespace
