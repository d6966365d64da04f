/*
 * Puts an AudioCaptureDevice on top of a scripted microphone, so format lists, read results and
 * sample contents are checked without sound hardware. The fixture hands the microphone to the
 * device and keeps a raw pointer, through which tests queue the next reads and see what the device
 * asked for. Each Read on the device uses up a scripted step and turns it into a result code or a
 * stamped sample.
 */
#include "Platform/Devices/AudioCaptureDevice.h"

#include <gtest/gtest.h>

#include <limits>

#include "DeviceTestSupport.h"
#include "Platform/Devices/DeviceMediaTypes.h"
#include "ScriptedCapture.h"

namespace {

using ScriptedMicrophone = ScriptedCapture<AudioCapture, AudioCaptureFormat>;

class AudioCaptureDeviceTest : public testing::Test {
protected:
    AudioCaptureDeviceTest() {
        auto owned = std::make_unique<ScriptedMicrophone>();
        // Taken before the move, since `owned` is empty afterwards; the pointer is good as long as
        // `device` lives.
        microphone = owned.get();
        // The 24-bit entry sits between the 16-bit ones on purpose, so type indices and format
        // indices differ.
        microphone->formats = {{48000, 2, 16}, {44100, 1, 24}, {16000, 1, 16}};
        device = std::make_unique<AudioCaptureDevice>(std::move(owned));
    }

    // Declared first and so destroyed last: the device goes while the platform is still up.
    PlatformStarted platform;
    ScriptedMicrophone* microphone = nullptr;  // owned by device
    std::unique_ptr<AudioCaptureDevice> device;
};

TEST_F(AudioCaptureDeviceTest, SixteenBitFormatsBecomePcmTypesInTheirOrder) {
    EXPECT_FALSE(device->IsVideo());
    const auto& types = device->NativeTypes();
    ASSERT_EQ(types.size(), 2u);  // no 24-bit type: the reader takes 16-bit PCM
    EXPECT_TRUE(DeviceMediaTypes::Matches(types[0].Get(), DeviceMediaTypes::Pcm(48000, 2).Get()));
    EXPECT_TRUE(DeviceMediaTypes::Matches(types[1].Get(), DeviceMediaTypes::Pcm(16000, 1).Get()));
    // Two channels of 16 bits make 2 * 16 / 8 = 4 bytes per frame.
    EXPECT_EQ(MFGetAttributeUINT32(types[0].Get(), MF_MT_AUDIO_BLOCK_ALIGNMENT, 0), 4u);
    EXPECT_EQ(device->SelectNativeType(1), S_OK);
    // Type 1 is the microphone's format 2, because format 1 was left out of the types.
    EXPECT_EQ(microphone->selected, 2u);
    // Index 2 exists among the microphone's formats but not among the two types.
    EXPECT_EQ(device->SelectNativeType(2), MF_E_INVALIDMEDIATYPE);
    device->Stop();
    EXPECT_EQ(microphone->stops, 1);
}

// Each outcome of a read as the source reader sees it.
TEST_F(AudioCaptureDeviceTest, ReadOutcomesKeepTheirResultCodes) {
    const struct {
        std::function<CaptureResult(CaptureMemory&)> step;
        HRESULT expected;
    } cases[] = {
        {StatusStep(CaptureStatus::Timeout), S_OK},
        {StatusStep(CaptureStatus::Lost), AUDCLNT_E_DEVICE_INVALIDATED},
        {StatusStep(CaptureStatus::Error), E_FAIL},
        // More than a sample can hold: the reader's own memory failure.
        {WrittenStep(0, size_t{std::numeric_limits<DWORD>::max()} + 1, 0), E_OUTOFMEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        microphone->script.push_back(c.step);
        CapturedSample captured;
        EXPECT_EQ(device->Read(100, &captured), c.expected);
        EXPECT_FALSE(captured.sample);
    }
}

TEST_F(AudioCaptureDeviceTest, ChunkBecomesAStampedSampleOfItsBytes) {
    // 3840 bytes are 960 stereo frames, 20 ms at 48 kHz or 200000 units of 100 ns; the second
    // chunk starts exactly that much later.
    microphone->script = {WrittenStep(0x7F, 3840, 987654321, 200000), WrittenStep(0x01, 1920, 987854321, 100000)};
    CapturedSample first;
    ASSERT_EQ(device->Read(100, &first), S_OK);
    ASSERT_TRUE(first.sample);
    EXPECT_EQ(first.timestamp, 987654321);
    LONGLONG time = 0, duration = 0;
    EXPECT_EQ(first.sample->GetSampleTime(&time), S_OK);
    EXPECT_EQ(time, 987654321);
    EXPECT_EQ(first.sample->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(duration, 200000);
    EXPECT_EQ(SampleBytes(first.sample.Get()), std::vector<uint8_t>(3840, 0x7F));
    // A released chunk's sample is filled again, with the new length.
    IMFSample* const released = first.sample.Get();
    first.sample.Reset();
    CapturedSample second;
    ASSERT_EQ(device->Read(100, &second), S_OK);
    // Only the address is compared; the old pointer is not followed.
    EXPECT_EQ(second.sample.Get(), released);
    EXPECT_EQ(SampleBytes(second.sample.Get()), std::vector<uint8_t>(1920, 0x01));
    EXPECT_EQ(second.timestamp, 987854321);
}

}  // namespace
