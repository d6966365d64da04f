// The built-in test camera: frames of TestPattern (or of a looped raw clip,
// mapped and handed out without a copy) in one format, paced by the devices'
// clock and stamped on it. With sync marks the frames fall on whole
// multiples of the frame interval and the frame on each whole second is all
// white. failAfterFrames > 0 makes it fail like a removed camera after that
// many frames. Read and Stop on the reader's thread (Stop is also safe from
// the owner's thread while no Read runs).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "Platform/Native/FramePacer.h"
#include "Platform/Native/MjpegEncoder.h"
#include "Platform/Native/TestCameraClip.h"
#include "Platform/Native/TestDeviceFormat.h"
#include "Platform/Native/VideoCapture.h"

class TestCameraCapture final : public VideoCapture {
public:
    static constexpr const char* kFriendlyName = "nuvstream Test Camera";

    // clipPath: empty for the pattern; otherwise a file of raw frames in the
    // format (I420 for MJPG), played in a loop.
    TestCameraCapture(const TestCameraFormat& format, std::string clipPath, uint64_t failAfterFrames,
                      FramePacer::Clock clock = FramePacer::Clock::Monotonic());

    const std::vector<VideoCaptureFormat>& Formats() const override { return formats_; }
    bool Select(size_t index) override { return index < formats_.size(); }
    CaptureResult Read(int timeoutMs, CaptureMemory& memory) override;
    void Stop() override { restart_ = true; }

private:
    // Raw clip frames are handed out in place, other raw frames rendered
    // into the lent memory, JPEG frames coded and then copied there.
    CaptureResult Produce(uint64_t frameNumber, bool flash, CaptureMemory& memory);
    CaptureResult FromClip(uint64_t frameNumber) const;
    CaptureResult Jpeg(uint64_t frameNumber, bool flash, CaptureMemory& memory);
    void FillRaw(uint64_t frameNumber, bool flash, uint8_t* data) const;
    uint32_t RenderFourcc() const;

    TestCameraFormat format_;
    std::string clipPath_;
    uint64_t failAfterFrames_;
    std::vector<VideoCaptureFormat> formats_;
    uint32_t rawBytes_;  // of a rendered (for MJPG: an I420) frame
    FramePacer pacer_;
    std::atomic<bool> restart_{false};
    uint64_t delivered_ = 0;
    bool failed_ = false;
    std::shared_ptr<TestCameraClip> clip_;
    std::unique_ptr<MjpegEncoder> jpeg_;
    std::unique_ptr<uint8_t[]> scratch_;  // I420 frame before JPEG coding
};
