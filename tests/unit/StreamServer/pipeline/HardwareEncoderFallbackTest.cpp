// The encoder runner's asynchronous path over a hardware encoder (the fake
// libavcodec one, behind the seam of h264_vaapi and h264_v4l2m2m), with real
// threads and events: which encoder is used when it opens, fails to open, or
// fails while streaming; the warning; the IDR after a switch; no error report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Codecs/HardwareH264EncoderTransform.h"
#include "Platform/Media/Startup.h"
#include "StreamServer/pipeline/H264EncoderRunner.h"
#include "tests/support/FakeHardwareH264Backend.h"
#include "tests/support/SampleBytes.h"
#include "tests/unit/Platform/Codecs/CodecTestSupport.h"
#include "tests/support/TestLog.h"

namespace {

constexpr UINT32 kWidth = 160;
constexpr UINT32 kHeight = 120;
constexpr int kFrames = 12;
constexpr LONGLONG kFrameTime = 333333;
constexpr size_t kAhead = 4;

// A frame that changes with n, so every picture has something to code.
ComPtr<IMFSample> CameraFrame(int n) {
    const DWORD size = kWidth * kHeight * 3 / 2;
    ComPtr<IMFSample> sample;
    MFCreateSample(sample.GetAddressOf());
    ComPtr<IMFMediaBuffer> buffer;
    MFCreateMemoryBuffer(size, buffer.GetAddressOf());
    BYTE* data = nullptr;
    buffer->Lock(&data, nullptr, nullptr);
    for (DWORD i = 0; i < size; ++i) data[i] = static_cast<BYTE>((i + 7 * static_cast<DWORD>(n)) % 251);
    buffer->Unlock();
    buffer->SetCurrentLength(size);
    sample->AddBuffer(buffer.Get());
    sample->SetSampleTime(n * kFrameTime);
    return sample;
}

bool IsIdrWithParameterSets(const std::vector<uint8_t>& picture) {
    const std::vector<int> types = codec_test::NalTypes(picture);
    const auto at = [&](int type) { return std::find(types.begin(), types.end(), type) - types.begin(); };
    return at(7) < at(8) && at(8) < at(5) && at(5) < static_cast<long>(types.size());
}

struct Case {
    const char* what;
    FakeHardwareH264Options fake;
    EncoderMode mode;          // after Setup
    const char* encoderAtEnd;  // the friendly name in use when the frames are through
    const char* warning;       // in the log; null: none
    int switchAfter;           // pictures from the fake before x264 takes over; -1: no switch
};

class HardwareEncoderFallbackTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
        const FakeHardwareH264Options options = GetParam().fake;
        ASSERT_EQ(
            RegisterHardwareH264Encoder(
                [options, counters = counters] { return std::make_unique<FakeHardwareH264Backend>(options, counters); },
                L"H264 Encoder (fake)"),
            S_OK);
        runner.SetErrorCallback([this](ErrorCode code) { errors.push_back(code); });
    }
    void TearDown() override {
        runner.Stop();
        EXPECT_TRUE(runner.WaitForThread(5000));
        MFTUnregisterLocalByCLSID(CLSID_AsyncH264EncoderMFT);
        MFShutdown();
    }

    // Feeds kFrames frames as a camera does, on a thread of its own, and
    // takes every picture that comes out. The runner hands a picture on only
    // once the next frame is in (a format change puts its announcement behind
    // the next input request), so the camera runs ahead; at most kAhead
    // frames, fewer than the output ring holds, so no picture is dropped
    // however slowly this thread runs.
    std::vector<std::vector<uint8_t>> Encode(size_t expected) {
        std::atomic<size_t> taken{0};
        std::thread camera([this, &taken] {
            for (int n = 0; n < kFrames; ++n) {
                const ComPtr<IMFSample> frame = CameraFrame(n);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while ((taken + kAhead < static_cast<size_t>(n) || !cameraRing.Push(frame.Get())) &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        });
        std::vector<std::vector<uint8_t>> pictures;
        while (pictures.size() < expected) {
            bool timedOut = false;
            IMFSample* encoded = encodedRing.AcquireReadBuffer(5000, &timedOut);
            if (encoded == nullptr) break;
            pictures.push_back(SampleBytes(encoded));
            encodedRing.ReleaseReadBuffer();
            ++taken;
        }
        camera.join();
        return pictures;
    }

    std::shared_ptr<FakeHardwareH264Backend::Counters> counters = std::make_shared<FakeHardwareH264Backend::Counters>();
    H264EncoderRunner runner;
    RingBufferIMFSample cameraRing{2};
    RingBufferIMFSample encodedRing{2 * kAhead};
    std::vector<ErrorCode> errors;
    LogSince log;
};

TEST_P(HardwareEncoderFallbackTest, TheRightEncoderServesEveryFrame) {
    const Case& c = GetParam();
    ASSERT_EQ(
        runner.Setup(codec_test::CameraType(MFVideoFormat_NV12, kWidth, kHeight).Detach(), &cameraRing, &encodedRing),
        Success);
    EXPECT_EQ(runner.GetEncoderMode(), c.mode);
    ASSERT_NE(runner.Start(), nullptr);
    // The frame the failing encoder was given when it stopped has no picture.
    const size_t expected = c.switchAfter >= 0 ? kFrames - 1 : kFrames;
    const std::vector<std::vector<uint8_t>> pictures = Encode(expected);
    bool timedOut = false;
    EXPECT_TRUE(runner.WaitForConfigComplete(0, &timedOut)) << "the first picture completes the configuration";
    ASSERT_EQ(pictures.size(), expected) << "a frame went without its picture\n" << log.Text();
    EXPECT_TRUE(IsIdrWithParameterSets(pictures.front()));
    if (c.switchAfter >= 0) {
        // The pictures the fake gave, then the replacement's, which start with an IDR.
        for (int n = 1; n < c.switchAfter; ++n) EXPECT_FALSE(IsIdrWithParameterSets(pictures[n])) << n;
        EXPECT_TRUE(IsIdrWithParameterSets(pictures[static_cast<size_t>(c.switchAfter)])) << "no IDR after the switch";
    }
    EXPECT_EQ(runner.GetEncoderName(), c.encoderAtEnd);
    if (c.warning != nullptr) {
        EXPECT_NE(log.Text().find(c.warning), std::string::npos) << log.Text();
    } else {
        EXPECT_EQ(log.Text().find("WARNING"), std::string::npos) << log.Text();
    }
    EXPECT_TRUE(errors.empty()) << "the stream must go on: no error reported";
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, HardwareEncoderFallbackTest,
    ::testing::Values(Case{"opens", {}, Asynchronous, "H264 Encoder (fake)", nullptr, -1},
                      Case{"fails to open",
                           {.failsToOpen = true},
                           Synchronous,
                           "H264 Encoder MFT",
                           "H.264 encoder H264 Encoder (fake) could not be set up for this stream; trying the next",
                           -1},
                      Case{"fails after 4 pictures",
                           {.failAfterPictures = 4},
                           Asynchronous,
                           "H264 Encoder (x264, replacement)",
                           "H.264 encoder H264 Encoder (fake) failed while streaming; replacing it by x264",
                           4}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
