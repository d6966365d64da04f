// A hardware H.264 encoder for machines without one: libavcodec's libx264
// behind the same seam (H264CodecBackend) as h264_vaapi and h264_v4l2m2m, so
// the asynchronous encoder path runs with real threads and events. It can
// refuse to open, or stop after a number of pictures, as a device does.
// One encoder thread at a time; `opened` and `pictures` are atomics any
// thread may read.
#pragma once

#include <atomic>
#include <memory>

#include "Platform/Native/H264CodecBackend.h"

struct FakeHardwareH264Options {
    bool failsToOpen = false;
    int failAfterPictures = 0;  // 0: never
};

class FakeHardwareH264Backend final : public H264CodecBackend {
public:
    struct Counters {
        std::atomic<int> opened{0};
        std::atomic<int> pictures{0};
    };

    FakeHardwareH264Backend(FakeHardwareH264Options options, std::shared_ptr<Counters> counters)
        : options_(options), counters_(std::move(counters)) {}

    const char* Name() const override { return "fake"; }
    const char* CodecName() const override { return "libx264"; }
    AVPixelFormat SoftwareFormat() const override { return AV_PIX_FMT_YUV420P; }
    bool Prepare(AVCodecContext* context, AVDictionary** options, std::string* why) override;
    AVFrame* Upload(AVFrame* software, std::string*) override { return software; }
    bool Healthy(std::string* why) override;

private:
    const FakeHardwareH264Options options_;
    const std::shared_ptr<Counters> counters_;
};
