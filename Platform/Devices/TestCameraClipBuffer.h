// A media buffer over one frame of a mapped test clip: the test camera's
// frames reach the encoder without a copy. Re-pointed to the next frame when
// its pool hands it out again.
#pragma once

#include <memory>

#include "Platform/Devices/FrameViewBuffer.h"
#include "Platform/Devices/TestCameraClip.h"

class TestCameraClipBuffer final : public FrameViewBuffer {
public:
    explicit TestCameraClipBuffer(std::shared_ptr<const TestCameraClip> clip)
        : FrameViewBuffer(clip->Frame(0), clip->FrameBytes(), clip->FrameBytes()), clip_(std::move(clip)) {}

    // Shows frame `index` of the clip, whole.
    void ShowFrame(uint64_t index) { View(clip_->Frame(index), clip_->FrameBytes()); }

private:
    std::shared_ptr<const TestCameraClip> clip_;
};
