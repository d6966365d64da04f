// Leaves frames out of a faster camera so that the rest come at the asked
// rate: a frame is kept when it is due (a quarter interval early at most),
// judged by its capture time. Pure; the camera callback's thread only.
#pragma once

#include <cstdint>

class CameraFrameDecimator {
public:
    // 0: every frame is kept.
    explicit CameraFrameDecimator(uint32_t fps = 0) : interval(fps == 0 ? 0 : kSecond / fps) {}

    // time in 100-ns units; false for a frame to leave out.
    bool Keep(int64_t time);
    // The duration a kept frame stands for; 0 when nothing is left out.
    int64_t Interval() const { return interval; }

private:
    static constexpr int64_t kSecond = 10000000;
    int64_t interval;
    bool started = false;
    int64_t due = 0;
};
