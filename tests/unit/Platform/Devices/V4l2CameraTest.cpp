/*
 * Drives the camera capture against a fake of the V4L2 calls, so that modes, mapped buffers, clock
 * and device removal can be set and observed without hardware. A test puts devices into the fake
 * under their node path, opens one, and usually wraps it in a media source and a source reader to
 * pull samples. The fake stays shared with the code under test, and its open, close, map and unmap
 * counters show whether everything was given back. Samples may outlive reader and source, so the
 * order in which the tests drop their references is part of what they check.
 */
#include "Platform/Native/V4l2Capture.h"

#include <gtest/gtest.h>

#include "DeviceTestSupport.h"
#include "FakeV4l2Api.h"
#include "Logging/LastFailure.h"
#include "Platform/Devices/V4l2DeviceList.h"
#include "Platform/Native/V4l2SystemApi.h"
#include "Platform/Devices/WideText.h"

namespace {

using namespace std::chrono_literals;

// V4L2 states the time per frame, in seconds, while the capture formats state frames per second.
// The terms therefore swap: {1, 15} here is expected as the rate 15/1 below.
constexpr v4l2_fract k30{1, 30}, k15{1, 15}, k10{1, 10};

// Holds seven modes, of which six become formats because RGB24 is dropped. The 1001/30000 interval
// checks that a fractional rate survives exactly as 30000/1001 instead of being rounded to 30.
FakeV4l2Device UsbCamera() {
    FakeV4l2Device device;
    device.card = "USB Camera: HD";
    device.formats = {
        {V4L2_PIX_FMT_YUYV, {{640, 480, {k30, k15}}, {1280, 720, {k10}}}},
        {V4L2_PIX_FMT_RGB24, {{640, 480, {k30}}}},  // no subtype for it: left out
        {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {k30}}}},
        {V4L2_PIX_FMT_NV12, {{320, 240, {}}}},  // no intervals: 30 fps
        {V4L2_PIX_FMT_YUV420, {{160, 120, {{1001, 30000}}}}},
    };
    return device;
}

// The test keeps its own reference to the fake, so the counters can still be read after the
// capture and its samples are gone.
class V4l2CameraTest : public testing::Test {
protected:
    std::shared_ptr<FakeV4l2Api> api = std::make_shared<FakeV4l2Api>();
    PlatformStarted platform;
};

TEST_F(V4l2CameraTest, NativeTypesFollowTheDeviceEnumeration) {
    api->devices["/dev/video0"] = UsbCamera();
    // The two terms differ, so an exchanged numerator and denominator would show in the checks
    // below.
    api->devices["/dev/video0"].pixelAspect = {12, 11};
    auto camera = V4l2Capture::Open(api, "/dev/video0");
    ASSERT_TRUE(camera);
    struct Expected {
        // The stride is the bytes in one line of the first plane: 640 * 2 = 1280 for YUYV, but 320
        // for NV12, whose colour plane adds half a frame more. MJPEG pictures vary in size, so
        // both stride and frameBytes are 0.
        uint32_t fourcc, width, height, rateNumerator, rateDenominator, stride, frameBytes;
    };
    const Expected expected[] = {
        {V4L2_PIX_FMT_YUYV, 640, 480, 30, 1, 1280, 640 * 480 * 2},
        {V4L2_PIX_FMT_YUYV, 640, 480, 15, 1, 1280, 640 * 480 * 2},
        {V4L2_PIX_FMT_YUYV, 1280, 720, 10, 1, 2560, 1280 * 720 * 2},
        {V4L2_PIX_FMT_MJPEG, 1920, 1080, 30, 1, 0, 0},
        {V4L2_PIX_FMT_NV12, 320, 240, 30, 1, 320, 320 * 240 * 3 / 2},
        {V4L2_PIX_FMT_YUV420, 160, 120, 30000, 1001, 160, 160 * 120 * 3 / 2},
    };
    const auto& formats = camera->Formats();
    // This must stop the test on a mismatch, because the loop indexes the expected table with the
    // position in formats.
    ASSERT_EQ(formats.size(), std::size(expected));
    for (size_t i = 0; i < formats.size(); ++i) {
        SCOPED_TRACE(i);
        const VideoCaptureFormat& format = formats[i];
        EXPECT_EQ(format.fourcc, expected[i].fourcc);
        EXPECT_EQ(format.width, expected[i].width);
        EXPECT_EQ(format.height, expected[i].height);
        EXPECT_EQ(format.rateNumerator, expected[i].rateNumerator);
        EXPECT_EQ(format.rateDenominator, expected[i].rateDenominator);
        EXPECT_EQ(format.stride, expected[i].stride);
        EXPECT_EQ(format.frameBytes, expected[i].frameBytes);
        EXPECT_EQ(format.aspectNumerator, 12u);
        EXPECT_EQ(format.aspectDenominator, 11u);
    }
}

TEST_F(V4l2CameraTest, ListsOnlyUsableCaptureDevices) {
    api->devices["/dev/video0"] = UsbCamera();
    FakeV4l2Device metadata = UsbCamera();
    // The node offers the same formats as the real camera, so the missing video capture capability
    // alone has to keep it out of the list.
    metadata.capabilities = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    api->devices["/dev/video1"] = metadata;
    FakeV4l2Device rgbOnly;
    // Here the formats are the obstacle: with RGB24 left out, no mode remains that a reader could
    // select.
    rgbOnly.formats = {{V4L2_PIX_FMT_RGB24, {{640, 480, {k30}}}}};
    api->devices["/dev/video2"] = rgbOnly;
    // A usable camera behind two skipped nodes shows that a skipped node does not end the listing.
    FakeV4l2Device second = UsbCamera();
    second.card = "Second";
    api->devices["/dev/video3"] = second;

    const auto devices = V4l2DeviceList::List(api);
    ASSERT_EQ(devices.size(), 2u);
    const std::pair<const char*, const char*> expected[] = {{"USB Camera: HD", "/dev/video0"},
                                                            {"Second", "/dev/video3"}};
    for (size_t i = 0; i < devices.size(); ++i) {
        WCHAR text[256];
        ASSERT_EQ(devices[i]->GetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, text, 256, nullptr), S_OK);
        EXPECT_EQ(WideText::ToUtf8(text), expected[i].first);
        ASSERT_EQ(devices[i]->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, text, 256, nullptr),
                  S_OK);
        EXPECT_EQ(WideText::ToUtf8(text), expected[i].second);
    }
    EXPECT_EQ(api->openCount, api->closeCount);  // listing keeps nothing open
}

TEST_F(V4l2CameraTest, StreamsMappedBuffersWithoutCopying) {
    api->devices["/dev/video0"] = UsbCamera();
    auto source = SourceOf(V4l2Capture::Open(api, "/dev/video0"));
    {
        auto reader = ReaderOf(source.Get(), nullptr);
        ComPtr<IMFMediaType> type;
        // Native type 1 is 640x480 YUYV at 15 fps, the second interval of the first size. Choosing
        // something other than the default type 0 lets the selectedInterval check below prove that
        // the choice reached the driver.
        ASSERT_EQ(reader->GetNativeMediaType(0, 1, type.GetAddressOf()), S_OK);
        ASSERT_EQ(reader->SetCurrentMediaType(0, nullptr, type.Get()), S_OK);

        std::vector<ComPtr<IMFSample>> held;
        // A read can succeed without a sample, so the frame number advances just when one arrives.
        // That keeps it in step with the number the fake writes into the picture.
        for (uint32_t frame = 0; held.size() < 3;) {
            DWORD flags = 0;
            LONGLONG timestamp = -1;
            ComPtr<IMFSample> sample;
            ASSERT_EQ(reader->ReadSample(0, 0, nullptr, &flags, &timestamp, sample.GetAddressOf()), S_OK);
            if (!sample) continue;
            // Sample times count 100 ns units, ten to a microsecond. The first frame is expected
            // at 5 s and each next one 33,333 microseconds later, so frame 2 carries 50000000 + 2
            // * 333330 = 50666660.
            EXPECT_EQ(timestamp, 50000000 + LONGLONG{frame} * 333330) << "the buffer's CLOCK_MONOTONIC time";
            ComPtr<IMFMediaBuffer> buffer;
            ASSERT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
            BYTE* data = nullptr;
            DWORD length = 0;
            ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
            // An address inside the fake's mapping proves that the sample exposes the driver's
            // buffer itself.
            EXPECT_TRUE(api->IsMapped(data));
            EXPECT_EQ(length, 640u * 480 * 2);
            EXPECT_EQ(*reinterpret_cast<const int*>(data), static_cast<int>(frame));
            buffer->Unlock();
            held.push_back(sample);
            ++frame;
        }
        EXPECT_EQ(api->selectedFormat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
        EXPECT_EQ(api->selectedInterval.denominator, 15u);
        // A held sample keeps its buffer out of the driver's queue, so three held samples leave
        // three buffers fewer to fill. A caller that keeps too many would starve the camera.
        EXPECT_EQ(api->QueuedBuffers(), V4l2Capture::kBufferCount - 3);
        held.clear();  // released samples go back to the device
        EXPECT_EQ(api->QueuedBuffers(), V4l2Capture::kBufferCount);
    }
    // The reader went with the scope above, and the samples with clear(). Dropping the source now
    // removes the last user of the capture, which must close the node and undo the mappings.
    source.Reset();
    EXPECT_EQ(api->openCount, api->closeCount);
    EXPECT_EQ(api->mapCount, api->unmapCount);
}

// The buffers a camera filled while nobody read (between two sessions) are
// not handed to the next reader after a flush: its first frame is captured
// after it. The stream keeps its buffers (no new format, no new mappings),
// and one still held across the flush is queued again when it comes back.
TEST_F(V4l2CameraTest, FlushDropsTheFramesTheDriverFilledMeanwhile) {
    FakeV4l2Device camera = UsbCamera();
    camera.fillAtQueue = true;
    api->devices["/dev/video0"] = camera;
    auto source = SourceOf(V4l2Capture::Open(api, "/dev/video0"));
    auto reader = ReaderOf(source.Get(), nullptr);
    ComPtr<IMFSample> held;
    // The number of reads is bounded, so a camera that delivers nothing fails the test at the
    // assertion below instead of hanging it.
    for (int reads = 0; reads < 50 && !held; ++reads) {
        DWORD flags = 0;
        ASSERT_EQ(reader->ReadSample(0, 0, nullptr, &flags, nullptr, held.GetAddressOf()), S_OK);
    }
    ASSERT_TRUE(held);
    const int mapped = api->mapCount;
    api->nowUs += 2000000;  // two idle seconds: every queued buffer holds an old frame
    // The fake's clock counts microseconds and sample times 100 ns units, hence the factor 10.
    const LONGLONG flushed = api->nowUs * 10;
    ASSERT_EQ(reader->Flush(0), S_OK);
    // Flush stops the stream, which in V4L2 takes all buffers back from the driver's queues along
    // with the old frames in them. The next read starts it again.
    EXPECT_FALSE(api->streaming);
    EXPECT_GE(FirstSampleTime(reader.Get()), flushed);
    EXPECT_TRUE(api->streaming);
    EXPECT_EQ(api->mapCount, mapped);
    // The one buffer missing from the queue belongs to the sample held since before the flush.
    EXPECT_EQ(api->QueuedBuffers(), V4l2Capture::kBufferCount - 1);
    held.Reset();
    EXPECT_EQ(api->QueuedBuffers(), V4l2Capture::kBufferCount);
}

TEST_F(V4l2CameraTest, RemovedCameraReportsFailureThroughTheCallback) {
    FakeV4l2Device device = UsbCamera();
    device.removeAfterFrames = 3;
    api->devices["/dev/video0"] = device;
    auto source = SourceOf(V4l2Capture::Open(api, "/dev/video0"));
    auto callback = MakeComObject<RecordingCallback>();
    callback->keepSamples = true;  // a frame still out when the device goes
    auto reader = ReaderOf(source.Get(), callback.Get());
    // The test asks for a single frame itself. The callback needs the reader to ask for the
    // following ones, which is how four completions come from one call.
    callback->reader = reader.Get();
    // With a callback the results arrive there, and the reader requires the output pointers to be
    // null.
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(callback->WaitFor(4, 5s));
    // Reader and source go first while samples are still referenced, so the checks below run on
    // frames whose camera is otherwise gone.
    reader.Reset();
    source.Reset();
    // This is the test's own copy of the list, with its own references to the samples. It has to
    // be cleared as well before the buffers can be released.
    auto completions = callback->Completions();
    ASSERT_EQ(completions.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(completions[i].status, S_OK);
    EXPECT_EQ(completions[3].status, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED);
    EXPECT_EQ(completions[3].flags, static_cast<DWORD>(MF_SOURCE_READERF_ERROR));
    EXPECT_FALSE(completions[3].sample);
    // The held frames still read fine, and the mapping lives until they go.
    BYTE* data = nullptr;
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(completions[2].sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    ASSERT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    // Frames are numbered from 0, so the third and last one carries 2.
    EXPECT_EQ(*reinterpret_cast<const int*>(data), 2);
    buffer->Unlock();
    EXPECT_LT(api->unmapCount, api->mapCount);
    // Three holders keep frames alive: this buffer, the callback and the copied completions. The
    // counters balance once the last of them has let go.
    buffer.Reset();
    callback.Reset();
    completions.clear();
    EXPECT_EQ(api->mapCount, api->unmapCount);
    EXPECT_EQ(api->openCount, api->closeCount);
}

TEST_F(V4l2CameraTest, MissingDeviceIsNotOpened) {
    // The last failure outlives a single call, so it is cleared to make sure the cause read below
    // comes from this Open.
    LastFailure::Clear();
    EXPECT_FALSE(V4l2Capture::Open(api, "/dev/video9"));
    // The host's hint names the node and the reason.
    const LastFailure::Cause cause = LastFailure::Get(LastFailure::Area::Camera);
    EXPECT_EQ(cause.systemError, ENOENT);
    EXPECT_EQ(cause.subject, "/dev/video9");
    api->devices["/dev/video0"] = UsbCamera();
    // The node exists and can stream, but it is an output device. Open has to query it to find
    // out, and must close it again after refusing it.
    api->devices["/dev/video0"].capabilities = V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_STREAMING;
    EXPECT_FALSE(V4l2Capture::Open(api, "/dev/video0"));
    EXPECT_EQ(api->openCount, api->closeCount);
}

}  // namespace

namespace {

// A name counts when "video" is followed by digits and nothing else, which rules out "video",
// "video-1" and "video1a". Ordering goes by the number: sorted as text, "video10" would come
// before "video2".
TEST(V4l2SystemApiTest, VideoNodesInNumericOrder) {
    const std::vector<std::string> names = {"video10", "null",    "video2", "video",   "video0",
                                            "videox",  "video-1", "vide",   "video1a", "video1"};
    const std::vector<std::string> expected = {"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video10"};
    EXPECT_EQ(V4l2SystemApi::VideoPathsInOrder(names), expected);
}

}  // namespace
