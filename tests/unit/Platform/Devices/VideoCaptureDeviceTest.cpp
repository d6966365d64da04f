#include "Platform/Devices/VideoCaptureDevice.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "DeviceTestSupport.h"
#include "ScriptedCapture.h"

namespace {

using ScriptedCamera = ScriptedCapture<VideoCapture, VideoCaptureFormat>;

// Builds the result of a read that points at existing memory. The capacity is 64 bytes above the
// length so that a buffer's maximum and current length can be told apart: a frame of 2000 bytes
// must report 2064 and 2000.
CaptureResult Frame(uint8_t* data, size_t length, int64_t time, FrameLease lease = {}) {
    CaptureResult result{CaptureStatus::Frame, {}};
    result.frame.data = data;
    result.frame.length = length;
    result.frame.capacity = length + 64;
    result.frame.stride = 1536;
    result.frame.time = time;
    result.frame.lease = std::move(lease);
    return result;
}

// Memory the camera keeps, counting the frames given back.
struct DeviceMemory {
    // Large enough for the furthest frame used below, which starts at 1000 and has a capacity of
    // 1064 bytes.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(4096, 0x5A);
    std::vector<uint32_t> givenBack;

    // Static with an untyped owner because the lease stores a plain function pointer. The index
    // tells the camera which buffer has come back.
    static void GiveBack(void* owner, uint32_t index) { static_cast<DeviceMemory*>(owner)->givenBack.push_back(index); }
};

// Returns the address after unlocking, for comparison with the camera's memory. Do not read
// through it once the sample or that memory may be gone.
BYTE* DataOf(IMFSample* sample, DWORD* length = nullptr, DWORD* maxLength = nullptr) {
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    EXPECT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    EXPECT_EQ(buffer->Lock(&data, maxLength, length), S_OK);
    buffer->Unlock();
    return data;
}

// The device owns the camera, so the fixture takes a plain pointer before handing it over. That
// pointer is valid until the device is reset. The first format has no media subtype, which shifts
// the numbering: native type 0 is camera format 1, and native type 1 is camera format 2.
class VideoCaptureDeviceTest : public testing::Test {
protected:
    VideoCaptureDeviceTest() {
        auto owned = std::make_unique<ScriptedCamera>();
        camera = owned.get();
        camera->formats = {
            {v4l2_fourcc('R', 'G', 'B', '3'), 640, 480, 30, 1, 1920, 640 * 480 * 3},  // no subtype: left out
            {V4L2_PIX_FMT_NV12, 1280, 720, 30000, 1001, 1536, 1536 * 720 * 3 / 2, 12, 11},
            {V4L2_PIX_FMT_MJPEG, 1920, 1080, 15, 1, 0, 0},
        };
        // The formats are filled in before this point, so the device finds them complete when it
        // is built.
        device = std::make_unique<VideoCaptureDevice>(std::move(owned));
    }

    HRESULT Read(CapturedSample* out) { return device->Read(100, out); }

    PlatformStarted platform;
    ScriptedCamera* camera = nullptr;  // owned by device
    // Declared after platform, so it is destroyed first, while the platform object still exists.
    std::unique_ptr<VideoCaptureDevice> device;
};

TEST_F(VideoCaptureDeviceTest, FormatsBecomeNativeTypesWithTheirStrideSizeAndAspect) {
    const auto& types = device->NativeTypes();
    ASSERT_EQ(types.size(), 2u);
    struct Expected {
        GUID subtype;
        UINT32 width, height, rateNumerator, rateDenominator, aspectNumerator, aspectDenominator;
        // An empty value means that the attribute must be missing from the type, not that it is
        // zero. This is the case for MJPEG, whose pictures have no fixed line or frame size.
        std::optional<UINT32> stride, sampleSize;
    };
    // The NV12 stride of 1536 exceeds the width of 1280 because the lines are padded. The sample
    // size has to count the padding too: 1536 * 720 * 3 / 2 = 1658880 bytes. The MJPEG format
    // names no aspect ratio and is expected to become 1:1.
    const Expected expected[] = {
        {MFVideoFormat_NV12, 1280, 720, 30000, 1001, 12, 11, 1536, 1536 * 720 * 3 / 2},
        {MFVideoFormat_MJPG, 1920, 1080, 15, 1, 1, 1, std::nullopt, std::nullopt},
    };
    for (size_t i = 0; i < types.size(); ++i) {
        SCOPED_TRACE(i);
        IMFMediaType* type = types[i].Get();
        GUID major{}, subtype{};
        UINT32 width = 0, height = 0, numerator = 0, denominator = 0, value = 0;
        type->GetGUID(MF_MT_MAJOR_TYPE, &major);
        EXPECT_EQ(major, MFMediaType_Video);
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        EXPECT_EQ(subtype, expected[i].subtype);
        MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height);
        EXPECT_EQ(width, expected[i].width);
        EXPECT_EQ(height, expected[i].height);
        MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator);
        EXPECT_EQ(numerator, expected[i].rateNumerator);
        EXPECT_EQ(denominator, expected[i].rateDenominator);
        MFGetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, &numerator, &denominator);
        EXPECT_EQ(numerator, expected[i].aspectNumerator);
        EXPECT_EQ(denominator, expected[i].aspectDenominator);
        EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_INTERLACE_MODE, 0), MFVideoInterlace_Progressive);
        EXPECT_EQ(SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &value)), expected[i].stride.has_value());
        // A failed GetUINT32 leaves value at its initial 0, which matches value_or(0) when no
        // stride is expected.
        EXPECT_EQ(value, expected[i].stride.value_or(0));
        // The default of 2 is neither TRUE nor FALSE, so a type without the attribute is not
        // mistaken for one with fixed sizes.
        const bool fixed = MFGetAttributeUINT32(type, MF_MT_FIXED_SIZE_SAMPLES, 2) == TRUE;
        EXPECT_EQ(fixed, expected[i].sampleSize.has_value());
        if (fixed) {
            EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_SAMPLE_SIZE, 0), *expected[i].sampleSize);
        }
    }
}

TEST_F(VideoCaptureDeviceTest, TypeIndexSelectsTheMatchingFormat) {
    EXPECT_EQ(device->SelectNativeType(1), S_OK);
    EXPECT_EQ(camera->selected, 2u);  // past the format left out
    EXPECT_EQ(device->SelectNativeType(0), S_OK);
    EXPECT_EQ(camera->selected, 1u);
    // Index 2 would be valid among the camera's three formats but lies past the two native types.
    // The bound has to be checked before the index is translated.
    EXPECT_EQ(device->SelectNativeType(2), MF_E_INVALIDMEDIATYPE);
    device->Stop();
    // Exactly one stop after three selections shows that selecting a type does not stop the camera
    // by itself.
    EXPECT_EQ(camera->stops, 1);
}

// Each status of a read as the source reader sees it.
TEST_F(VideoCaptureDeviceTest, ReadStatusesKeepTheirResultCodes) {
    const struct {
        CaptureStatus status;
        HRESULT expected;
    } cases[] = {
        {CaptureStatus::Timeout, S_OK},
        {CaptureStatus::Lost, MF_E_VIDEO_RECORDING_DEVICE_INVALIDATED},
        {CaptureStatus::Error, E_FAIL},
    };
    // A timeout is a success without a sample, so callers must test the sample as well as the
    // result code. The output is filled beforehand to show that a read without a frame clears it.
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        camera->script.push_back(StatusStep(c.status));
        CapturedSample captured;
        ASSERT_EQ(MFCreateSample(captured.sample.GetAddressOf()), S_OK);  // a stale one goes
        EXPECT_EQ(Read(&captured), c.expected);
        EXPECT_FALSE(captured.sample);
    }
}

TEST_F(VideoCaptureDeviceTest, RenderedFramesReusePooledSamplesOnceReleased) {
    // The steps give fill byte, length, time and, for the first, a duration. The last frame is
    // shorter on purpose: it lands in a sample that carried 1000 bytes before, and must report 800
    // without the old tail.
    camera->script = {WrittenStep(0x11, 1000, 5000, 333), WrittenStep(0x22, 1000, 6000), WrittenStep(0x33, 800, 7000)};
    CapturedSample first, second, third;
    ASSERT_EQ(Read(&first), S_OK);
    ASSERT_TRUE(first.sample);
    EXPECT_EQ(first.timestamp, 5000);
    LONGLONG time = 0, duration = 0;
    EXPECT_EQ(first.sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 5000);
    EXPECT_EQ(first.sample->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(duration, 333);
    EXPECT_EQ(SampleBytes(first.sample.Get()), std::vector<uint8_t>(1000, 0x11));
    ASSERT_EQ(Read(&second), S_OK);  // the first is still held: another sample
    EXPECT_NE(second.sample.Get(), first.sample.Get());
    EXPECT_EQ(SampleBytes(second.sample.Get()), std::vector<uint8_t>(1000, 0x22));
    // Kept for comparing identity, not for use: the test gives up its reference on the next line,
    // and the pool decides what happens to the sample.
    IMFSample* const released = first.sample.Get();
    first.sample.Reset();
    ASSERT_EQ(Read(&third), S_OK);
    EXPECT_EQ(third.sample.Get(), released) << "a released sample is lent again";
    EXPECT_EQ(SampleBytes(third.sample.Get()), std::vector<uint8_t>(800, 0x33));
    EXPECT_EQ(third.timestamp, 7000);
}

TEST_F(VideoCaptureDeviceTest, FrameTheDeviceWantsBackIsViewedInPlaceAndGivenBackOnRelease) {
    auto memory = std::make_shared<DeviceMemory>();
    // The step captures memory by reference, which works because it runs inside the Read below
    // while the variable still exists.
    camera->script.push_back([&](CaptureMemory&) {
        // This lease has a return function, so the camera needs buffer 3 back. The data starts 16
        // bytes into the memory, which shows that the sample points at the frame and not at the
        // start of the block.
        return Frame(memory->bytes.data() + 16, 2000, 123456, FrameLease(memory, &DeviceMemory::GiveBack, 3));
    });
    CapturedSample captured;
    ASSERT_EQ(Read(&captured), S_OK);
    ASSERT_TRUE(captured.sample);
    EXPECT_EQ(captured.timestamp, 123456);
    DWORD length = 0, maxLength = 0;
    EXPECT_EQ(DataOf(captured.sample.Get(), &length, &maxLength), memory->bytes.data() + 16) << "no copy";
    EXPECT_EQ(length, 2000u);
    EXPECT_EQ(maxLength, 2064u);
    LONGLONG duration = 0;
    EXPECT_EQ(captured.sample->GetSampleDuration(&duration), MF_E_NO_SAMPLE_DURATION) << "the device gave none";
    EXPECT_TRUE(memory->givenBack.empty());
    captured.sample.Reset();
    // Comparing the whole list also catches a frame that is given back twice.
    EXPECT_EQ(memory->givenBack, std::vector<uint32_t>{3});
}

TEST_F(VideoCaptureDeviceTest, FramesOfMemoryTheDeviceKeepsAliveArePooledViews) {
    auto memory = std::make_shared<DeviceMemory>();
    for (size_t offset : {0, 1000}) {
        // Captured by value, since the step runs after the loop variable offset is gone. Each step
        // also holds its own reference to the memory.
        camera->script.push_back([=](CaptureMemory&) {
            // Without a return function the lease just keeps the owner alive. Nothing has to be
            // reported on release, and the sample object can be used for a later frame.
            return Frame(memory->bytes.data() + offset, 1000, 1, FrameLease(memory, nullptr, 0));
        });
    }
    CapturedSample captured;
    ASSERT_EQ(Read(&captured), S_OK);
    EXPECT_EQ(DataOf(captured.sample.Get()), memory->bytes.data());
    EXPECT_GT(memory.use_count(), 1) << "the view keeps the memory alive";
    IMFSample* const first = captured.sample.Get();
    captured.sample.Reset();
    ASSERT_EQ(Read(&captured), S_OK);
    // The same sample object now shows the second frame, so reuse must replace the address it
    // points at: the data moves from offset 0 to offset 1000.
    EXPECT_EQ(captured.sample.Get(), first);
    EXPECT_EQ(DataOf(captured.sample.Get()), memory->bytes.data() + 1000);
    captured.sample.Reset();
    // Destroying the device also destroys the camera with its script, and with them the references
    // they held. What remains is the test's own.
    device.reset();
    EXPECT_EQ(memory.use_count(), 1) << "no view outlives its holders";
}

}  // namespace
