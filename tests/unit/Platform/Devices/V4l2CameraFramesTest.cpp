// What real cameras deliver, through the V4L2 seam into the H.264 encoder:
// rows padded to the driver's bytesperline, multi-planar devices, MJPEG
// frame sequences, and the capture clock.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <set>

#include "DeviceTestSupport.h"
#include "FakeV4l2Api.h"
#include "Platform/Codecs/H264EncoderTransform.h"
#include "Platform/Native/MjpegEncoder.h"
#include "Platform/Native/V4l2Capture.h"
#include "tests/unit/Platform/Codecs/CodecTestSupport.h"
#include "tests/unit/Platform/Devices/HeapCaptureMemory.h"

namespace {

using namespace codec_test;

constexpr v4l2_fract k30{1, 30};
// Each row has 1536 - 1280 = 256 bytes of padding, so code that takes the width for the stride
// goes wrong from the second row on.
constexpr int kWidth = 1280, kHeight = 720, kPitch = 1536;

// Frame n of the pattern as NV12 with rows of kPitch bytes, the padding filled.
std::vector<uint8_t> PaddedNv12(int n) {
    const std::vector<uint8_t> packed = PackedFrame(MFVideoFormat_NV12, kWidth, kHeight, n);
    // The padding gets a value of its own, so reading it as pixels changes the picture.
    std::vector<uint8_t> out(static_cast<size_t>(kPitch) * kHeight * 3 / 2, 0xEE);
    // NV12 has 720 luma rows and 360 rows of interleaved chroma, all 1280 bytes wide, so one loop
    // over 1080 rows pads both planes.
    for (int row = 0; row < kHeight * 3 / 2; ++row)
        std::copy_n(packed.begin() + static_cast<ptrdiff_t>(row) * kWidth, kWidth,
                    out.begin() + static_cast<ptrdiff_t>(row) * kPitch);
    return out;
}

// The JPEG of frame n of the pattern, as a UVC camera sends it.
std::vector<uint8_t> Jpeg(MjpegEncoder& encoder, int width, int height, int n) {
    const std::vector<uint8_t> i420 = PackedFrame(MFVideoFormat_I420, width, height, n);
    const std::span<const uint8_t> jpeg = encoder.Encode(i420.data());
    EXPECT_FALSE(jpeg.empty());
    // The span does not own its bytes, so they are copied into a vector that does not depend on
    // the encoder.
    return {jpeg.begin(), jpeg.end()};
}

// Fixture that runs a fake camera through the media source and its reader, then through the
// encoder. A test registers its device with the fake API first, since Capture opens it by path.
class V4l2CameraFramesTest : public testing::Test {
protected:
    // Opens the camera, picks native type `index` and reads `count` samples.
    std::vector<ComPtr<IMFSample>> Capture(size_t index, size_t count, ComPtr<IMFMediaType>* type) {
        source = SourceOf(V4l2Capture::Open(api, "/dev/video0"));
        EXPECT_TRUE(source);
        // The check above is not fatal, so without this return the reader would be built on a null
        // source.
        if (!source) return {};
        reader = ReaderOf(source.Get(), nullptr);
        EXPECT_EQ(reader->GetNativeMediaType(0, static_cast<DWORD>(index), type->ReleaseAndGetAddressOf()), S_OK);
        EXPECT_EQ(reader->SetCurrentMediaType(0, nullptr, type->Get()), S_OK);
        std::vector<ComPtr<IMFSample>> samples;
        // A read can succeed without giving a sample, so such reads are passed over; the bound
        // keeps a silent camera from looping forever.
        for (int reads = 0; reads < 100 && samples.size() < count; ++reads) {
            ComPtr<IMFSample> sample;
            DWORD flags = 0;
            LONGLONG time = 0;
            EXPECT_EQ(reader->ReadSample(0, 0, nullptr, &flags, &time, sample.GetAddressOf()), S_OK);
            if (sample) samples.push_back(sample);
        }
        // Reported but not fatal, so callers assert the size again before they index into the
        // samples.
        EXPECT_EQ(samples.size(), count);
        return samples;
    }

    // Encodes the samples as the encoder runner configures the encoder from the camera's type.
    static std::vector<std::vector<uint8_t>> Encode(IMFMediaType* cameraType,
                                                    const std::vector<ComPtr<IMFSample>>& samples) {
        IMFTransform* created = nullptr;
        EXPECT_EQ(H264EncoderTransform::Create(&created), S_OK);
        // Create hands over a reference; Attach takes it without adding another, so the transform
        // is released exactly once.
        const auto transform = ComPtr<IMFTransform>::Attach(created);
        ComPtr<IMFAttributes> attributes;
        EXPECT_EQ(transform->GetAttributes(attributes.ReleaseAndGetAddressOf()), S_OK);
        // Low latency matters to the loop below, which asks for output once after each input and
        // never drains the encoder at the end.
        attributes->SetUINT32(MF_LOW_LATENCY, TRUE);
        // The output type is set before the input type, the order in which Media Foundation
        // encoders are configured.
        EXPECT_EQ(transform->SetOutputType(0, H264OutputType(cameraType).Get(), 0), S_OK);
        EXPECT_EQ(transform->SetInputType(0, cameraType, 0), S_OK);
        MFT_OUTPUT_STREAM_INFO info{};
        EXPECT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
        EXPECT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
        std::vector<std::vector<uint8_t>> pictures;
        for (const auto& sample : samples) {
            EXPECT_EQ(transform->ProcessInput(0, sample.Get(), 0), S_OK);
            // The caller supplies the output sample, sized by the stream info read above.
            const ComPtr<IMFSample> out = EmptySample(info.cbSize);
            MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
            DWORD status = 0;
            // Any result but S_OK just leaves the picture out, so callers compare the number of
            // pictures with the number of samples.
            if (transform->ProcessOutput(0, 1, &buffer, &status) == S_OK) pictures.push_back(SampleBytes(out.Get()));
        }
        return pictures;
    }

    // Members are destroyed in reverse order: the reader goes before the source, both before the
    // platform, and this reference to the fake API last.
    std::shared_ptr<FakeV4l2Api> api = std::make_shared<FakeV4l2Api>();
    PlatformStarted platform;
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFSourceReader> reader;
};

TEST_F(V4l2CameraFramesTest, PaddedNv12RowsReachTheEncoderWithTheirStrideAndEncodeLikePackedOnes) {
    FakeV4l2Device device;
    // The last value is the driver's bytesperline. It must reach the media type as the default
    // stride, or the encoder cannot step over the padding.
    device.formats = {{V4L2_PIX_FMT_NV12, {{kWidth, kHeight, {k30}}}, kPitch}};
    for (int n = 0; n < 3; ++n) device.frames.push_back(PaddedNv12(n));
    api->devices["/dev/video0"] = device;
    ComPtr<IMFMediaType> type;
    const auto samples = Capture(0, 3, &type);
    ASSERT_EQ(samples.size(), 3u);
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_DEFAULT_STRIDE, 0), static_cast<UINT32>(kPitch));
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_SAMPLE_SIZE, 0), static_cast<UINT32>(kPitch * kHeight * 3 / 2));
    EXPECT_EQ(SampleBytes(samples[1].Get()), PaddedNv12(1)) << "handed on as the driver filled it, without a copy";

    // The reference: the same three pictures without padding, encoded with a type made for packed
    // rows.
    std::vector<ComPtr<IMFSample>> packedSamples;
    for (int n = 0; n < 3; ++n)
        packedSamples.push_back(SampleWith(PackedFrame(MFVideoFormat_NV12, kWidth, kHeight, n), 0));
    const auto packedType = CameraType(MFVideoFormat_NV12, kWidth, kHeight);
    const auto fromCamera = Encode(type.Get(), samples);
    // Checked before the comparison, since two empty results would compare equal.
    ASSERT_EQ(fromCamera.size(), 3u);
    // The streams must match byte for byte, so even one padding byte taken for a pixel is likely
    // to show.
    EXPECT_EQ(fromCamera, Encode(packedType.Get(), packedSamples)) << "the padding was read as pixels";
}

TEST_F(V4l2CameraFramesTest, MultiPlanarDeviceStreamsItsSinglePlaneFormats) {
    FakeV4l2Device device;
    // Announces only the multi-planar capture interface, so the capture code has to take that path
    // for formats that still use a single plane.
    device.capabilities = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
    device.formats = {{V4L2_PIX_FMT_NV12, {{kWidth, kHeight, {k30}}}, kPitch},
                      {V4L2_PIX_FMT_YUYV, {{640, 480, {k30}}}}};
    for (int n = 0; n < 2; ++n) device.frames.push_back(PaddedNv12(n));
    api->devices["/dev/video0"] = device;
    ComPtr<IMFMediaType> type;
    auto samples = Capture(0, 2, &type);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(MFGetAttributeUINT32(type.Get(), MF_MT_DEFAULT_STRIDE, 0), static_cast<UINT32>(kPitch));
    EXPECT_EQ(SampleBytes(samples[0].Get()), PaddedNv12(0));
    const auto pictures = Encode(type.Get(), samples);
    EXPECT_EQ(DecodeH264(pictures).frames, 2);
    // Samples, reader and source may each keep buffers or the device in use, so all are let go
    // before the counts of maps and closes are compared.
    samples.clear();
    reader.Reset();
    source.Reset();
    EXPECT_EQ(api->mapCount, api->unmapCount);
    EXPECT_EQ(api->openCount, api->closeCount);
}

// Read from the native camera itself: padded frames are views of the mapped
// buffers with the driver's pitch, on either kind of device, and each buffer
// goes back to the driver when its frame's lease ends.
TEST_F(V4l2CameraFramesTest, NativeFramesViewTheMappedBuffersWithTheirPitch) {
    for (const uint32_t capabilities : {V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_CAPTURE_MPLANE}) {
        SCOPED_TRACE(capabilities);
        // A new fake for each round, so the map, open and queue counts start afresh.
        api = std::make_shared<FakeV4l2Api>();
        FakeV4l2Device device;
        device.capabilities = capabilities | V4L2_CAP_STREAMING;
        device.formats = {{V4L2_PIX_FMT_NV12, {{kWidth, kHeight, {k30}}}, kPitch}};
        device.frames = {PaddedNv12(0), PaddedNv12(1)};
        // Two frames are read and held first; the third is left for the loop further down, after
        // which the device is gone.
        device.removeAfterFrames = 3;
        api->devices["/dev/video0"] = device;
        auto camera = V4l2Capture::Open(api, "/dev/video0");
        ASSERT_TRUE(camera);
        ASSERT_TRUE(camera->Select(0));
        HeapCaptureMemory memory;
        std::vector<CaptureFrame> frames;
        for (int reads = 0; reads < 100 && frames.size() < 2; ++reads) {
            CaptureResult result = camera->Read(100, memory);
            ASSERT_NE(result.status, CaptureStatus::Lost);
            // Moving the frame takes its lease along, so the buffer stays with the test after the
            // result is destroyed.
            if (result.status == CaptureStatus::Frame) frames.push_back(std::move(result.frame));
        }
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(memory.loans, 0) << "nothing written outside the mapped buffers";
        for (int n = 0; n < 2; ++n) {
            const CaptureFrame& frame = frames[n];
            EXPECT_EQ(frame.stride, static_cast<uint32_t>(kPitch));
            EXPECT_TRUE(api->IsMapped(frame.data));
            // The lease owes a buffer to the driver, unlike those of clip frames from the test
            // camera.
            EXPECT_TRUE(frame.lease.GivesBack());
            EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.length), PaddedNv12(n));
        }
        // Two frames are held, so two buffers are missing from the driver's queue.
        EXPECT_EQ(api->QueuedBuffers(), V4l2Capture::kBufferCount - 2);
        // Ending one lease must put exactly its own buffer back, while the other frame stays out.
        frames[0].lease.Reset();
        EXPECT_EQ(api->QueuedBuffers(), V4l2Capture::kBufferCount - 1);
        CaptureStatus status = CaptureStatus::Timeout;
        int more = 0;
        for (int reads = 0; reads < 100 && status != CaptureStatus::Lost; ++reads) {
            // The result lives for one pass only, so the third frame's lease ends without being
            // kept.
            CaptureResult result = camera->Read(100, memory);
            status = result.status;
            more += status == CaptureStatus::Frame;
        }
        EXPECT_EQ(more, 1);
        EXPECT_EQ(status, CaptureStatus::Lost) << "the device went after three frames";
        EXPECT_EQ(camera->Read(100, memory).status, CaptureStatus::Lost) << "and stays lost";
        // The second frame is still held here, so its mapping has to survive the camera.
        camera.reset();
        EXPECT_LT(api->unmapCount, api->mapCount) << "a frame still held keeps its mapping";
        // Ends the last lease, after which each mapping is undone and each opened device closed.
        frames.clear();
        EXPECT_EQ(api->mapCount, api->unmapCount);
        EXPECT_EQ(api->openCount, api->closeCount);
    }
}

TEST_F(V4l2CameraFramesTest, MjpegFrameSequenceDecodesIntoEveryPicture) {
    constexpr int kJpegWidth = 640, kJpegHeight = 480, kFrames = 6;
    auto encoder = MjpegEncoder::Create(kJpegWidth, kJpegHeight);
    ASSERT_TRUE(encoder);
    FakeV4l2Device device;
    device.formats = {{V4L2_PIX_FMT_MJPEG, {{kJpegWidth, kJpegHeight, {k30}}}}};
    // Steps of seven give pattern frames 0, 7, 14 up to 35, so neighbouring JPEGs show clearly
    // different pictures.
    for (int n = 0; n < kFrames; ++n) device.frames.push_back(Jpeg(*encoder, kJpegWidth, kJpegHeight, n * 7));
    // The fake gets a copy, so the local device still holds the JPEGs for the comparison below.
    api->devices["/dev/video0"] = device;
    ComPtr<IMFMediaType> type;
    const auto samples = Capture(0, kFrames, &type);
    ASSERT_EQ(samples.size(), static_cast<size_t>(kFrames));
    // The camera side passes the JPEGs through unchanged; they are decoded only inside the encoder
    // transform, which takes the camera's type as its input type.
    for (int n = 0; n < kFrames; ++n) EXPECT_EQ(SampleBytes(samples[n].Get()), device.frames[n]) << "JPEG " << n;
    const DecodeResult decoded = DecodeH264(Encode(type.Get(), samples));
    EXPECT_EQ(decoded.frames, kFrames);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.width, kJpegWidth);
}

TEST_F(V4l2CameraFramesTest, DriverWithoutMonotonicStampsIsStampedAtTheDequeue) {
    FakeV4l2Device device;
    device.formats = {{V4L2_PIX_FMT_YUYV, {{640, 480, {k30}}}}};
    // The fake driver no longer claims monotonic stamps, so the capture code must take the time
    // itself.
    device.monotonicTimestamps = false;
    api->devices["/dev/video0"] = device;
    // The two clock readings enclose the whole capture, from opening the device to the sample, so
    // a stamp from the same clock must lie between them.
    timespec before{}, after{};
    clock_gettime(CLOCK_MONOTONIC, &before);
    ComPtr<IMFMediaType> type;
    const auto samples = Capture(0, 1, &type);
    clock_gettime(CLOCK_MONOTONIC, &after);
    ASSERT_EQ(samples.size(), 1u);
    LONGLONG time = 0;
    samples[0]->GetSampleTime(&time);
    // Converts to units of 100 ns, rounding down: 5 s and 250 ns become 50000002. The lower bound
    // is thus never above the exact time.
    EXPECT_GE(time, LONGLONG{before.tv_sec} * 10000000 + before.tv_nsec / 100);
    EXPECT_LE(time, LONGLONG{after.tv_sec} * 10000000 + after.tv_nsec / 100);
}

// Drivers mark a frame whose data may be corrupted (V4L2_BUF_FLAG_ERROR,
// USB bandwidth trouble on UVC cameras) or hand back an empty one; both are
// skipped and their buffers queued again, so runs longer than the queue
// do not starve the stream.
struct SkippedCase {
    // Becomes part of the test's name, so it must be unique and hold only characters GoogleTest
    // allows there.
    const char* name;
    // Numbers of the frames that the fake marks as corrupted or hands back without data.
    std::set<int> corrupt, empty;
    std::vector<int> read;  // the frame numbers the reads give
};

// Reads the native camera directly, so it does without the platform, source and reader of the
// fixture above.
class V4l2SkippedFramesTest : public testing::TestWithParam<SkippedCase> {};

TEST_P(V4l2SkippedFramesTest, CorruptedAndEmptyBuffersAreSkippedAndQueuedAgain) {
    const SkippedCase& c = GetParam();
    for (const uint32_t capabilities : {V4L2_CAP_VIDEO_CAPTURE, V4L2_CAP_VIDEO_CAPTURE_MPLANE}) {
        SCOPED_TRACE(capabilities);
        auto api = std::make_shared<FakeV4l2Api>();
        FakeV4l2Device device;
        device.capabilities = capabilities | V4L2_CAP_STREAMING;
        device.formats = {{V4L2_PIX_FMT_NV12, {{320, 240, {k30}}}}};
        device.corruptFrames = c.corrupt;
        device.emptyFrames = c.empty;
        api->devices["/dev/video0"] = device;
        auto camera = V4l2Capture::Open(api, "/dev/video0");
        ASSERT_TRUE(camera);
        ASSERT_TRUE(camera->Select(0));
        HeapCaptureMemory memory;
        std::vector<CaptureFrame> held;  // kept, so each skip must give its buffer back itself
        std::vector<int> read;
        // Time-outs use up reads as well; the bound turns a starved stream into a failed
        // comparison instead of a hang.
        for (int reads = 0; reads < 200 && read.size() < c.read.size(); ++reads) {
            CaptureResult result = camera->Read(10, memory);
            ASSERT_NE(result.status, CaptureStatus::Lost);
            if (result.status != CaptureStatus::Frame) continue;
            // The fake's frames start with their number as an int; -1 matches no frame.
            int number = -1;
            // Keeps the copy below inside the frame, and fails if an empty buffer gets through.
            ASSERT_GE(result.frame.length, sizeof number);
            std::memcpy(&number, result.frame.data, sizeof number);
            read.push_back(number);
            held.push_back(std::move(result.frame));
        }
        EXPECT_EQ(read, c.read);
        // Only the held frames may be missing from the queue. With three held, a skipped buffer
        // that was not queued again would make the count smaller still.
        EXPECT_EQ(api->QueuedBuffers(), V4l2Capture::kBufferCount - held.size());
    }
}

// The first case holds frame 0 while ten corrupted ones pass, so 11 comes next; the second starts
// with ten empty ones, so 10 is the first read; the third mixes both kinds and goes from 0 to 5.
// The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Drivers, V4l2SkippedFramesTest,
    ::testing::Values(SkippedCase{"CorruptedRunLongerThanTheQueue", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {0, 11, 12}},
                      SkippedCase{"EmptyRunLongerThanTheQueue", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12}},
                      SkippedCase{"CorruptedAndEmptyInTurn", {1, 3}, {2, 4}, {0, 5, 6}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
