// A V4L2 camera: formats from its enumeration, mmap streaming started on the
// first Read after a format was chosen. Single-planar capture devices and
// multi-planar ones (formats in one plane) are taken. Frames are views of the
// mapped buffers with the driver's row pitch, stamped with the buffer's
// capture time on CLOCK_MONOTONIC in 100-ns units; a frame's buffer goes back
// to the driver when its lease ends. Stop ends streaming (the driver drops
// what it captured) and keeps the buffers: the next Read streams again at
// once. Reader's thread; Stop may come from the owner's thread while no Read
// runs (the reader serialises them).
#pragma once

#include <memory>
#include <string>

#include "Platform/Native/V4l2Stream.h"
#include "Platform/Native/VideoCapture.h"

class V4l2Capture final : public VideoCapture {
public:
    static constexpr uint32_t kBufferCount = 8;

    // Null when the device cannot be opened, is no video capture device or
    // offers no format we can use.
    static std::unique_ptr<V4l2Capture> Open(std::shared_ptr<V4l2Api> api, const std::string& path);
    ~V4l2Capture() override;

    // The driver's card name.
    const std::string& CardName() const { return cardName_; }
    const std::vector<VideoCaptureFormat>& Formats() const override { return formats_; }
    bool Select(size_t index) override;
    CaptureResult Read(int timeoutMs, CaptureMemory& memory) override;
    void Stop() override;

private:
    V4l2Capture(std::shared_ptr<V4l2Handle> device, uint32_t bufferType, std::string path, std::string cardName,
                std::vector<VideoCaptureFormat> formats);
    bool StartStreaming();
    // Stops and lets go of the buffers (a new format needs new ones).
    void Release();

    std::shared_ptr<V4l2Handle> device_;
    uint32_t bufferType_;
    std::string path_;
    std::string cardName_;
    std::vector<VideoCaptureFormat> formats_;
    size_t selected_ = 0;
    uint32_t stride_ = 0;  // of the format streaming
    std::shared_ptr<V4l2Stream> stream_;
    bool failed_ = false;
};
