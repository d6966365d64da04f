// Which frames a track's RTP sender may send once a paused session plays
// again. What the rings held when the pause came was captured before it, so
// none of it goes out: a frame captured earlier than the resume less a slack
// (about one frame) is dropped. A track whose frames refer to earlier ones
// (video) then also drops frames until a key frame, since a dropped frame
// may be the reference of the next. Resume and Open are called on the
// owner's thread, Pass on the sender's; guarded by one mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

class RtpResumeGate {
public:
    enum class Verdict {
        Send,
        FirstAfterResume,  // the first frame let through since the resume
        Drop,
    };

    // captureTime: the resume instant on the capture clock (100-ns units).
    void Resume(int64_t captureTime);
    // A new session: nothing is held back.
    void Open();
    // sampleTime and slack on the capture clock. isKeyFrame: asked only of a
    // frame late enough while the gate is closed; null when any frame can
    // start the track.
    Verdict Pass(int64_t sampleTime, int64_t slack, const std::function<bool()>& isKeyFrame);

private:
    std::mutex mutex;
    bool closed = false;
    int64_t resumedAt = 0;
};
