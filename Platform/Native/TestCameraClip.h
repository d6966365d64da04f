// A raw clip for the test camera, mapped once and handed out frame by frame
// without a copy, as V4L2 hands out its mmap buffers. The mapping is private
// and writable: a stage that writes into a frame changes only this
// process's copy of its pages (copy on write), never the file.
// Immutable after Open; shared by the buffers that point into it, so it
// lives until the last of them is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TestCameraClip {
public:
    // Null (logged) when the file cannot be mapped or holds no whole frame;
    // a torn last frame is left out.
    static std::shared_ptr<TestCameraClip> Open(const std::string& path, uint32_t frameBytes);
    ~TestCameraClip();
    TestCameraClip(const TestCameraClip&) = delete;
    TestCameraClip& operator=(const TestCameraClip&) = delete;

    // Frame `index` of the loop (index modulo the frame count).
    uint8_t* Frame(uint64_t index) const { return base_ + (index % frames_) * frameBytes_; }
    uint32_t FrameBytes() const { return frameBytes_; }
    uint64_t Frames() const { return frames_; }

private:
    TestCameraClip(uint8_t* base, size_t length, uint32_t frameBytes, uint64_t frames)
        : base_(base), length_(length), frameBytes_(frameBytes), frames_(frames) {}

    uint8_t* base_;
    size_t length_;
    uint32_t frameBytes_;
    uint64_t frames_;
};
