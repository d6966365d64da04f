/*
 * Runs media source readers over generated cameras and microphones and over a device that yields
 * nothing. Each test wraps a capture device in a source and puts a reader on it. Without a
 * callback the reader is synchronous and ReadSample returns the sample; with one, ReadSample only
 * files a request and the answer reaches the callback from the reader's worker thread. Most tests
 * run in real time, so their sleeps and tolerances depend on frame and chunk lengths; the flush
 * test for paced devices uses a fake clock instead. The platform has to be started before a reader
 * can be created, which the fixtures see to.
 */
#include "Platform/Devices/SourceReader.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "DeviceTestSupport.h"
#include "FakeDeviceClock.h"
#include "Platform/Devices/DeviceMediaTypes.h"
#include "Platform/Native/TestCameraCapture.h"
#include "Platform/Native/TestMicrophoneCapture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The platform member is built before the test body and destroyed after it, so it outlasts the
// sources and readers that are locals of a test.
class SourceReaderTest : public testing::Test {
protected:
    PlatformStarted platform;
};

// With failAfterFrames at 0 the camera keeps delivering; with 5 it gives five frames and the sixth
// read fails.
ComPtr<IMFMediaSource> Camera(TestCameraFormat format = {}, uint64_t failAfterFrames = 0) {
    return SourceOf(std::make_unique<TestCameraCapture>(format, "", failAfterFrames));
}
// The failure point is in milliseconds of audio here, not in chunks: 100 means five chunks of 20
// ms come first.
ComPtr<IMFMediaSource> Microphone(TestMicrophoneFormat format = {}, uint64_t failAfterMs = 0) {
    return SourceOf(std::make_unique<TestMicrophoneCapture>(format, failAfterMs));
}

// A device that never delivers: reads just wait out their time-out (or
// waitMs when given), counted like its stops.
class SilentDevice final : public CaptureDevice {
public:
    // A negative waitMs means that each read lasts as long as the caller's time-out. A small fixed
    // wait makes the read count climb fast, so a test can soon tell whether the device is still
    // being read.
    explicit SilentDevice(int waitMs = -1) : waitMs_(waitMs) {
        types_.push_back(DeviceMediaTypes::Video(MFVideoFormat_NV12, 640, 480, 30, 1));
    }
    bool IsVideo() const override { return true; }
    const std::vector<ComPtr<IMFMediaType>>& NativeTypes() const override { return types_; }
    HRESULT SelectNativeType(size_t) override { return S_OK; }
    // Returning S_OK with the sample left untouched stands for a time-out, not a failure. The
    // count goes up before the sleep, so a read still in progress is already included.
    HRESULT Read(int timeoutMs, CapturedSample*) override {
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs_ >= 0 ? waitMs_ : timeoutMs));
        return S_OK;
    }
    void Stop() override { ++stops; }
    // Atomic because the reader's worker thread counts while the test thread looks.
    std::atomic<int> reads{0}, stops{0};

private:
    int waitMs_;
    std::vector<ComPtr<IMFMediaType>> types_;
};

// The test devices' pacers keep a backlog (a frame, half a second of PCM) for
// a late reader, as a real device's buffer does. After a flush (between two
// sessions) the first sample is one captured after it.
struct PacedDeviceCase {
    const char* name;
    bool camera;
};

// TEST_P needs a fixture derived from TestWithParam, so the platform member is repeated here
// instead of being shared with SourceReaderTest.
class PacedDeviceFlushTest : public testing::TestWithParam<PacedDeviceCase> {
protected:
    PlatformStarted platform;
};

TEST_P(PacedDeviceFlushTest, FirstSampleAfterAFlushIsCapturedAfterIt) {
    // Declared before the source and the reader so that it is destroyed after the device that
    // takes its time from it.
    FakeDeviceClock clock(100LL * 1000000000 + 12345);
    auto source = GetParam().camera
                      ? SourceOf(std::make_unique<TestCameraCapture>(TestCameraFormat{}, "", 0, clock.Clock()))
                      : SourceOf(std::make_unique<TestMicrophoneCapture>(TestMicrophoneFormat{}, 0, clock.Clock()));
    auto reader = ReaderOf(source.Get(), nullptr);
    ASSERT_GT(FirstSampleTime(reader.Get()), 0);
    clock.Advance(2LL * 1000000000);  // idle: nobody reads, the device goes on
    const LONGLONG flushed = clock.Now() / 100;
    // Two idle seconds are far more than either backlog holds. If the flush left the backlog in
    // place, the next sample would carry a time from before `flushed`.
    ASSERT_EQ(reader->Flush(0), S_OK);
    EXPECT_GE(FirstSampleTime(reader.Get()), flushed);
}

// The name generator makes the two cases show up as camera and microphone in the test names
// instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Devices, PacedDeviceFlushTest,
                         testing::Values(PacedDeviceCase{"camera", true}, PacedDeviceCase{"microphone", false}),
                         [](const testing::TestParamInfo<PacedDeviceCase>& info) { return info.param.name; });

// An asynchronous reader's flush cancels the request and leaves the device
// stopped: it is not read (and so not started again) until the next request.
TEST_F(SourceReaderTest, FlushedAsynchronousReaderLeavesTheDeviceStopped) {
    auto device = std::make_unique<SilentDevice>(10);
    // The source takes over the device, so this plain pointer is good only as long as the source
    // lives, here to the end of the test.
    SilentDevice* silent = device.get();
    auto source = SourceOf(std::move(device));
    auto callback = MakeComObject<RecordingCallback>();
    auto reader = ReaderOf(source.Get(), callback.Get());
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    std::this_thread::sleep_for(50ms);  // the worker waits on the device for a frame
    ASSERT_EQ(reader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM), S_OK);
    // Checked right after Flush returns, so the stop has to happen within the call and not some
    // time later on the worker.
    EXPECT_EQ(silent->stops, 1);
    const int reads = silent->reads;
    // At 10 ms a read, a worker that went on reading would add about twenty reads in this time.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(silent->reads, reads);
    EXPECT_TRUE(callback->Completions().empty());
}

TEST_F(SourceReaderTest, AsynchronousCameraDeliversThirtyFramesPerSecond) {
    auto source = Camera();
    auto callback = MakeComObject<RecordingCallback>();
    callback->patternWidth = 1280;
    callback->patternHeight = 720;
    auto reader = ReaderOf(source.Get(), callback.Get());
    // The test files a single request; the later ones come from the callback through this pointer.
    // It is set before that request because the first completion may arrive on the worker at any
    // time afterwards.
    callback->reader = reader.Get();
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    std::this_thread::sleep_for(3s);
    reader.Reset();  // joins the reader's thread
    const size_t afterRelease = callback->Completions().size();

    const auto completions = callback->Completions();
    // Three seconds at 30 fps make 90 frames; the margin of three takes up start-up and scheduling
    // delays.
    EXPECT_NEAR(static_cast<double>(completions.size()), 90.0, 3.0);
    const auto numbers = callback->FrameNumbers();
    ASSERT_EQ(numbers.size(), completions.size());
    for (size_t i = 0; i < completions.size(); ++i) {
        EXPECT_EQ(completions[i].status, S_OK);
        EXPECT_EQ(completions[i].flags, 0u);
        if (i == 0) continue;
        EXPECT_GT(completions[i].timestamp, completions[i - 1].timestamp) << i;
        // Numbers must rise but may skip, since a late reader loses frames. That is why the time
        // stamp is compared with the difference in numbers and not with i: four frames on from the
        // first is 4 * 10000000 / 30 = 1333333.
        EXPECT_GT(numbers[i], numbers[i - 1]) << i;
        // The time stamp tells the frame's place in the 30 fps clock since the first.
        EXPECT_EQ(completions[i].timestamp - completions[0].timestamp,
                  static_cast<LONGLONG>(numbers[i] - numbers[0]) * 10000000 / 30)
            << i;
    }
    // Six frame intervals go by after the release; a request that outlived the reader would show
    // up as an extra completion.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(callback->Completions().size(), afterRelease);
}

TEST_F(SourceReaderTest, SynchronousMicrophoneDeliversThreeSecondsOfPcm) {
    auto source = Microphone({48000, 2});
    auto reader = ReaderOf(source.Get(), nullptr);
    ASSERT_EQ(reader->SetCurrentMediaType(0, nullptr, DeviceMediaTypes::Pcm(48000, 2).Get()), S_OK);
    size_t bytes = 0;
    std::vector<uint8_t> first;
    const auto start = Clock::now();
    while (Clock::now() - start < 3s) {
        // Stream 9 does not exist, so the check below also catches a ReadSample that succeeds
        // without filling in the stream.
        DWORD stream = 9, flags = 0;
        LONGLONG timestamp = -1;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(
            reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, &stream, &flags, &timestamp, sample.GetAddressOf()),
            S_OK);
        EXPECT_EQ(stream, 0u);
        // A read may succeed without a sample, but then it has to say so with a stream tick; the
        // loop just asks again.
        if (!sample) {
            EXPECT_EQ(flags, static_cast<DWORD>(MF_SOURCE_READERF_STREAMTICK));
            continue;
        }
        const auto pcm = SampleBytes(sample.Get());
        if (first.empty()) first = pcm;
        bytes += pcm.size();
    }
    // One second is 48000 frames * 2 channels * 2 bytes = 192000 bytes, so the quotient is in
    // seconds. The margin of 0.06 is three chunks of 20 ms.
    EXPECT_NEAR(static_cast<double>(bytes) / (48000 * 2 * 2), 3.0, 0.06);
    // The first chunk is the tone from phase 0, the same on both channels.
    ASSERT_GE(first.size(), 400u);
    // The 400 bytes asserted above are the 100 frames of two 16-bit samples that the loop reads; a
    // shorter chunk ends the test before it could read past the end.
    const auto* samples = reinterpret_cast<const int16_t*>(first.data());
    for (int i = 0; i < 100; ++i) {
        // The product is a double before it is divided, so i / 48000 is never an integer division.
        const auto expected = std::lround(TestMicrophoneCapture::kAmplitude *
                                          std::sin(2 * M_PI * TestMicrophoneCapture::kToneHz * i / 48000));
        EXPECT_EQ(samples[2 * i], expected) << i;
        EXPECT_EQ(samples[2 * i + 1], expected) << i;
    }
}

TEST_F(SourceReaderTest, MicrophoneConvertsToTheRequestedFormat) {
    struct Case {
        TestMicrophoneFormat device;
        UINT32 rate, channels;
    };
    // Between them the cases change only the rate, only the channel count, and both at once.
    const Case cases[] = {
        {{16000, 1}, 44100, 1}, {{48000, 2}, 44100, 2}, {{48000, 8}, 48000, 6}, {{22050, 4}, 48000, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.device.sampleRate << "x" << c.device.channels << " -> " << c.rate << "x"
                                        << c.channels);
        auto source = Microphone(c.device);
        auto reader = ReaderOf(source.Get(), nullptr);
        auto requested = DeviceMediaTypes::Pcm(c.rate, c.channels);
        // Sizes copied from the native type must not survive into the current type.
        requested->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, c.device.channels * 2);
        ASSERT_EQ(reader->SetCurrentMediaType(0, nullptr, requested.Get()), S_OK);
        ComPtr<IMFMediaType> current;
        ASSERT_EQ(reader->GetCurrentMediaType(0, current.GetAddressOf()), S_OK);
        // The alignment has to be worked out from the requested channels. For 8 channels to 6, the
        // request carries 8 * 2 = 16 and the current type must say 6 * 2 = 12.
        EXPECT_EQ(MFGetAttributeUINT32(current.Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0), c.channels * 2);
        size_t bytes = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < 1s) {
            DWORD flags = 0;
            LONGLONG timestamp = 0;
            ComPtr<IMFSample> sample;
            ASSERT_EQ(reader->ReadSample(0, 0, nullptr, &flags, &timestamp, sample.GetAddressOf()), S_OK);
            if (sample) bytes += SampleBytes(sample.Get()).size();
        }
        // Conversion must hand out whole frames; a split one would shift the channels of what
        // follows.
        EXPECT_EQ(bytes % (c.channels * 2), 0u);
        // A second of audio, give or take two 20 ms chunks at the ends.
        EXPECT_NEAR(static_cast<double>(bytes) / (c.rate * c.channels * 2), 1.0, 0.04);
    }
}

TEST_F(SourceReaderTest, FailingCameraReportsFailureStatusThroughCallback) {
    auto source = Camera({320, 240, 60, V4L2_PIX_FMT_NV12}, 5);
    auto callback = MakeComObject<RecordingCallback>();
    auto reader = ReaderOf(source.Get(), callback.Get());
    callback->reader = reader.Get();
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    // Five frames and the first failure make six completions.
    ASSERT_TRUE(callback->WaitFor(6, 5s));
    // Asked again after the failure, it answers the same way.
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(callback->WaitFor(7, 5s));
    // Releasing the reader first ends its thread, so the two lists fetched next cannot differ in
    // length because of a completion in between.
    reader.Reset();
    const auto completions = callback->Completions();
    const auto hadSample = callback->HadSample();
    for (size_t i = 0; i < completions.size(); ++i) {
        SCOPED_TRACE(i);
        if (i < 5) {
            EXPECT_EQ(completions[i].status, S_OK);
            EXPECT_TRUE(hadSample[i]);
        } else {
            EXPECT_EQ(completions[i].status, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
            EXPECT_EQ(completions[i].flags, static_cast<DWORD>(MF_SOURCE_READERF_ERROR));
            EXPECT_FALSE(hadSample[i]);
        }
    }
}

TEST_F(SourceReaderTest, FailingMicrophoneFailsReadSample) {
    auto source = Microphone({48000, 1}, 100);
    auto reader = ReaderOf(source.Get(), nullptr);
    const ReadOutcome read = ReadUntilFailure(reader.Get(), 100);
    // A synchronous reader gives the failure as ReadSample's own result, and a microphone reports
    // the audio client's error where a camera reports the video recording one.
    EXPECT_EQ(read.hr, AUDCLNT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(read.flags, static_cast<DWORD>(MF_SOURCE_READERF_ERROR));
    EXPECT_EQ(read.samples, 5);  // 100 ms of 20 ms chunks
}

TEST_F(SourceReaderTest, ReleaseWithOutstandingRequestJoinsWithoutCallback) {
    auto source = SourceOf(std::make_unique<SilentDevice>());
    auto callback = MakeComObject<RecordingCallback>();
    auto reader = ReaderOf(source.Get(), callback.Get());
    ASSERT_EQ(reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    // Gives the worker time to enter the device's Read, so that the release meets a read in
    // progress.
    std::this_thread::sleep_for(150ms);
    const auto start = Clock::now();
    reader.Reset();
    // The release has to wait for that read to end, and the device sleeps for the whole time-out
    // it is given. The limit therefore also bounds the time-out the reader may pass to a device.
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_TRUE(callback->Completions().empty());
}

TEST_F(SourceReaderTest, LastReleaseInsideCallbackEndsTheThread) {
    auto source = Camera({320, 240, 60, V4L2_PIX_FMT_NV12});
    auto callback = MakeComObject<RecordingCallback>();
    auto reader = ReaderOf(source.Get(), callback.Get());
    ASSERT_EQ(reader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    // The callback gets a reference before the test drops its own, so the last release happens
    // inside the callback, on the reader's own thread. A thread cannot join itself, so the reader
    // has to end differently here than in the test above.
    callback->ReleaseInCallback(reader);
    reader.Reset();
    ASSERT_TRUE(callback->WaitFor(1, 5s));
    // Only one request was made, so nothing may follow the first completion.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(callback->Completions().size(), 1u);
}

TEST_F(SourceReaderTest, RejectsBadCalls) {
    auto source = Camera({640, 480, 30, V4L2_PIX_FMT_YUYV});
    auto callback = MakeComObject<RecordingCallback>();
    auto asyncReader = ReaderOf(source.Get(), callback.Get());
    ComPtr<IMFMediaType> type;
    // This camera offers a single native type, so index 1 is already past the end.
    EXPECT_EQ(asyncReader->GetNativeMediaType(0, 1, type.GetAddressOf()), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(asyncReader->GetNativeMediaType(5, 0, type.GetAddressOf()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(asyncReader->GetNativeMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, type.GetAddressOf()),
              MF_E_INVALIDSTREAMNUMBER);
    DWORD flags = 0;
    // An asynchronous request has no results to return at once, so even one output pointer makes
    // the call invalid.
    EXPECT_EQ(asyncReader->ReadSample(0, 0, nullptr, &flags, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(asyncReader->SetCurrentMediaType(0, nullptr, nullptr), E_INVALIDARG);
    // The subtype is the camera's own, but the size is 320x240 where the camera has 640x480; the
    // reader does not scale.
    EXPECT_EQ(asyncReader->SetCurrentMediaType(0, nullptr,
                                               DeviceMediaTypes::Video(MFVideoFormat_YUY2, 320, 240, 30, 1).Get()),
              MF_E_INVALIDMEDIATYPE);
    asyncReader.Reset();

    auto syncReader = ReaderOf(source.Get(), nullptr);
    // The reverse of the asynchronous rule: without a callback the sample can only come back
    // through the output pointer, so null is refused.
    EXPECT_EQ(syncReader->ReadSample(0, 0, nullptr, nullptr, nullptr, nullptr), E_POINTER);
    // Shutting down the source affects both the reader that already exists and any attempt to
    // create a new one.
    ASSERT_EQ(source->Shutdown(), S_OK);
    ComPtr<IMFSample> sample;
    EXPECT_EQ(syncReader->ReadSample(0, 0, nullptr, &flags, nullptr, sample.GetAddressOf()), MF_E_SHUTDOWN);
    ComPtr<IMFSourceReader> another;
    EXPECT_EQ(MFCreateSourceReaderFromMediaSource(source.Get(), nullptr, another.GetAddressOf()), MF_E_SHUTDOWN);
}

// Uses TEST with a suite name of its own because the fixture would start the platform, and
// googletest does not allow TEST and TEST_F in one suite. Building the source works without the
// platform; creating the reader is what fails.
TEST(SourceReaderPlatformTest, NeedsThePlatformStarted) {
    auto source = Camera();
    ComPtr<IMFSourceReader> reader;
    EXPECT_EQ(MFCreateSourceReaderFromMediaSource(source.Get(), nullptr, reader.GetAddressOf()),
              MF_E_PLATFORM_NOT_INITIALIZED);
    EXPECT_FALSE(reader);
}

TEST_F(SourceReaderTest, CameraTypesDescribeTheFrames) {
    struct Case {
        uint32_t fourcc;
        GUID subtype;
        std::optional<UINT32> stride;
    };
    // Stride is the bytes in one row of the first plane: 640 pixels take 640 bytes in NV12 and
    // I420, with one luma byte each, and 1280 in YUY2, with two bytes per pixel. MJPEG is
    // compressed and has no rows, so it has no stride.
    const Case cases[] = {{V4L2_PIX_FMT_NV12, MFVideoFormat_NV12, 640},
                          {V4L2_PIX_FMT_YUV420, MFVideoFormat_I420, 640},
                          {V4L2_PIX_FMT_YUYV, MFVideoFormat_YUY2, 1280},
                          {V4L2_PIX_FMT_MJPEG, MFVideoFormat_MJPG, std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(GuidToString(c.subtype));
        auto source = Camera({640, 480, 25, c.fourcc});
        auto reader = ReaderOf(source.Get(), nullptr);
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(reader->GetNativeMediaType(0, 0, type.GetAddressOf()), S_OK);
        UINT32 width = 0, height = 0, numerator = 0, denominator = 0;
        EXPECT_EQ(MFGetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, &width, &height), S_OK);
        EXPECT_EQ(width, 640u);
        EXPECT_EQ(height, 480u);
        EXPECT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, &numerator, &denominator), S_OK);
        EXPECT_EQ(numerator, 25u);
        EXPECT_EQ(denominator, 1u);
        EXPECT_EQ(MFGetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, &numerator, &denominator), S_OK);
        EXPECT_EQ(numerator, 1u);
        EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_INTERLACE_MODE, 0), MFVideoInterlace_Progressive);
        UINT32 stride = 0;
        // Compares presence, not value: for MJPEG the attribute must be missing altogether, not
        // just 0.
        EXPECT_EQ(SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)), c.stride.has_value());
        if (c.stride) {
            EXPECT_EQ(stride, *c.stride);
        }
        // A native type has to be accepted unchanged as the current type.
        ASSERT_EQ(reader->SetCurrentMediaType(0, nullptr, type.Get()), S_OK);

        DWORD flags = 0;
        LONGLONG timestamp = 0;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(0, 0, nullptr, &flags, &timestamp, sample.GetAddressOf()), S_OK);
        ASSERT_TRUE(sample);
        const auto bytes = SampleBytes(sample.Get());
        // For 640x480, NV12 and I420 take 640 * 480 * 3 / 2 = 460800 bytes and YUY2 takes 614400.
        // A compressed subtype has no fixed size, so only the start of its data is checked.
        if (const auto size = DeviceMediaTypes::RawFrameBytes(c.subtype, 640, 480)) {
            EXPECT_EQ(bytes.size(), *size);
        } else {
            ASSERT_GT(bytes.size(), 4u);
            EXPECT_EQ(bytes[0], 0xFF);  // a JPEG start-of-image marker
            EXPECT_EQ(bytes[1], 0xD8);
        }
    }
}

}  // namespace
