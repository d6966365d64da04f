#include "StreamServer/pipeline/CameraFrameDecimator.h"

bool CameraFrameDecimator::Keep(int64_t time) {
    if (interval == 0) return true;
    if (started && time < due - interval / 4) return false;
    // On time: the next is due one interval after this one was; after a gap
    // (or a clock step back) the schedule starts again from this frame.
    const bool onSchedule = started && time >= due - interval / 4 && time < due + interval;
    due = (onSchedule ? due : time) + interval;
    started = true;
    return true;
}
