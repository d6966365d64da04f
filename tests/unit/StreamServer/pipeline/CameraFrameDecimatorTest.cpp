// Leaving frames out of a faster camera.
#include "StreamServer/pipeline/CameraFrameDecimator.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int64_t kSecond = 10000000;

// How many of `frames` frames at `cameraFps` (each jittered by `jitter` 100-ns
// units, alternately late and early) are kept for `fps`.
int Kept(uint32_t fps, double cameraFps, int frames, int64_t jitter) {
    CameraFrameDecimator decimator(fps);
    int kept = 0;
    for (int n = 0; n < frames; ++n) {
        const auto time = static_cast<int64_t>(std::llround(n * kSecond / cameraFps)) + (n % 2 == 0 ? jitter : -jitter);
        if (decimator.Keep(time)) ++kept;
    }
    return kept;
}

TEST(CameraFrameDecimatorTest, KeepsTheAskedRateOfAFasterCamera) {
    struct Case {
        uint32_t fps;
        double cameraFps;
        int64_t jitter;
        int kept;  // of 300 frames
    };
    const Case cases[] = {
        {0, 30, 0, 300},       // nothing asked: every frame
        {15, 30, 0, 150},      // every second frame
        {10, 30, 0, 100},      // every third
        {20, 30, 0, 200},      // two of three
        {15, 30, 20000, 150},  // 2 ms of jitter changes nothing
        {15, 29.97, 0, 150},   // a camera a little slow still gives one of two
        {30, 30, 0, 300},      // as fast as the camera: all of them
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Kept(c.fps, c.cameraFps, 300, c.jitter), c.kept) << c.fps << " of " << c.cameraFps;
    }
}

TEST(CameraFrameDecimatorTest, AGapRestartsTheSchedule) {
    CameraFrameDecimator decimator(10);
    EXPECT_TRUE(decimator.Keep(0));
    EXPECT_FALSE(decimator.Keep(kSecond / 30));
    EXPECT_TRUE(decimator.Keep(5 * kSecond));  // after a stall: kept, and the next one an interval on
    EXPECT_FALSE(decimator.Keep(5 * kSecond + kSecond / 30));
    EXPECT_TRUE(decimator.Keep(5 * kSecond + kSecond / 10));
    EXPECT_EQ(decimator.Interval(), kSecond / 10);
}

}  // namespace
