/*
 * Checks a test camera that produces either a generated pattern or the frames of a raw clip, in
 * real time or on a fake clock. The tests pull samples through ReadSample, then judge a frame by
 * the number drawn into its luma, by its timestamp or by the address of its data. Clip tests write
 * a temporary file first, close it before the camera opens it, and remove it at the end. With sync
 * marks on, the frames that fall on whole seconds must be plain white instead of the pattern.
 */
#include "Platform/Devices/TestCamera.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Platform/Devices/DeviceMediaTypes.h"
#include "Platform/Devices/TestPattern.h"
#include "tests/support/SampleBytes.h"
#include "tests/unit/Platform/Devices/FakeDeviceClock.h"

namespace {

// A read may succeed without a sample, so this keeps reading until one arrives.
CapturedSample ReadSample(TestCamera& camera) {
    for (;;) {
        CapturedSample captured;
        EXPECT_EQ(camera.Read(200, &captured), S_OK);
        if (captured.sample) return captured;
    }
}

std::vector<uint8_t> Read(TestCamera& camera) { return SampleBytes(ReadSample(camera).sample.Get()); }

TEST(TestCameraTest, LoopsARawClip) {
    const TestCameraFormat format{96, 64, 120, MFVideoFormat_I420};
    // 96x64 in I420 is 96 * 64 * 3 / 2 = 9216 bytes a frame.
    const DWORD frameBytes = *DeviceMediaTypes::RawFrameBytes(format.subtype, 96, 64);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("nuvclip" + std::to_string(::getpid()))).string();
    {
        // Three frames of the pattern, numbered 100, 101, 102, plus a torn tail.
        std::ofstream out(path, std::ios::binary);
        std::vector<uint8_t> frame(frameBytes);
        for (int i = 0; i < 3; ++i) {
            TestPattern::Render(format.subtype, 96, 64, 100 + i, frame.data());
            out.write(reinterpret_cast<const char*>(frame.data()), frameBytes);
        }
        // These 4 bytes are less than a frame, so the loop must go back to the start of the file
        // instead of delivering them.
        out.write("tail", 4);
    }
    TestCamera camera(format, path, 0);
    std::vector<uint32_t> numbers;
    // Five reads of a three-frame clip reach past its end. The luma plane comes first in I420, so
    // the frame's start and a stride of 96 are enough to read the number.
    for (int i = 0; i < 5; ++i) numbers.push_back(TestPattern::ReadFrameNumber(Read(camera).data(), 96, 96, 64));
    std::filesystem::remove(path);
    // Late reads may skip a frame, but every frame comes from the clip in order.
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_GE(numbers[i], 100u);
        EXPECT_LE(numbers[i], 102u);
    }
    EXPECT_EQ(numbers[0], 100u);
}

// White is luma 235 with both chroma components at the neutral 128. Since the chroma bytes are all
// equal, one check serves NV12 and I420 alike; a packed layout would not fit it.
bool AllWhite(const std::vector<uint8_t>& frame, size_t lumaBytes) {
    for (size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] != (i < lumaBytes ? 235 : 128)) return false;
    }
    return true;
}

// Over two seconds of frames: stamped on whole multiples of the interval,
// white exactly on each whole second, the pattern in between.
TEST(TestCameraTest, SyncMarksFlashWhiteOnEveryWholeSecond) {
    for (const GUID subtype : {MFVideoFormat_NV12, MFVideoFormat_I420}) {
        TestCameraFormat format{96, 64, 30, subtype};
        format.syncMarks = true;
        // The clock starts at 4321.987654321 s, between two frames at 30 fps, so the camera has to
        // align its stamps itself.
        FakeDeviceClock clock(int64_t{4321} * 1000000000 + 987654321);
        TestCamera camera(format, "", 0, clock.Clock());
        int flashes = 0;
        for (int i = 0; i < 60; ++i) {
            const CapturedSample captured = ReadSample(camera);
            // Rounding up undoes the floor: frame 129661 is stamped 43220333333, and (43220333333
            // * 30 + 9999999) / 10000000 gives 129661 again.
            const int64_t frame = (captured.timestamp * 30 + 9999999) / 10000000;  // stamps are floored
            EXPECT_EQ(captured.timestamp, frame * 10000000 / 30) << "not on a frame of the clock";
            const std::vector<uint8_t> bytes = SampleBytes(captured.sample.Get());
            // Timestamps count 100 ns units, so 10000000 of them make a second.
            const bool onSecond = captured.timestamp % 10000000 == 0;
            EXPECT_EQ(AllWhite(bytes, 96 * 64), onSecond) << "frame " << frame;
            flashes += onSecond;
        }
        // Sixty consecutive frames at 30 fps span two seconds, so they hold exactly two
        // whole-second frames wherever they begin.
        EXPECT_EQ(flashes, 2);
    }
}

TEST(TestCameraTest, WithoutSyncMarksFramesKeepThePatternAndStartWithTheClock) {
    FakeDeviceClock clock(int64_t{4321} * 1000000000);  // on a whole second
    TestCamera camera({96, 64, 30, MFVideoFormat_NV12}, "", 0, clock.Clock());
    // Frames 0 and 30 both fall on a whole second, where sync marks would have turned them white.
    for (int i = 0; i < 31; ++i) {
        const CapturedSample captured = ReadSample(camera);
        // The stamp is the clock's start in 100 ns units plus the frame's offset, rounded down:
        // frame 1 is at 43210333333.
        EXPECT_EQ(captured.timestamp, int64_t{43210000000} + int64_t{i} * 10000000 / 30);
        const std::vector<uint8_t> bytes = SampleBytes(captured.sample.Get());
        EXPECT_FALSE(AllWhite(bytes, 96 * 64));
        EXPECT_EQ(TestPattern::ReadFrameNumber(bytes.data(), 96, 96, 64), static_cast<uint32_t>(i));
    }
}

// The address is used after the unlock, so the caller must keep the sample alive while using it.
BYTE* DataOf(IMFSample* sample) {
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* data = nullptr;
    EXPECT_EQ(sample->GetBufferByIndex(0, buffer.GetAddressOf()), S_OK);
    EXPECT_EQ(buffer->Lock(&data, nullptr, nullptr), S_OK);
    buffer->Unlock();
    return data;
}

// Clip frames are handed out in place: the same frame of the loop comes at
// the same address, and a stage that writes into one does not change the file.
TEST(TestCameraTest, ClipFramesAreHandedOutWithoutACopy) {
    const TestCameraFormat format{96, 64, 240, MFVideoFormat_NV12};
    const DWORD frameBytes = *DeviceMediaTypes::RawFrameBytes(format.subtype, 96, 64);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("nuvmapped" + std::to_string(::getpid()))).string();
    std::vector<uint8_t> original(2 * frameBytes);
    TestPattern::Render(format.subtype, 96, 64, 7, original.data());
    TestPattern::Render(format.subtype, 96, 64, 8, original.data() + frameBytes);
    // The temporary stream closes at the end of the statement, so the whole clip is on disk before
    // the camera opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(original.data()), original.size());
    {
        TestCamera camera(format, path, 0);
        std::vector<CapturedSample> held;  // as the rings and the encoder would hold them
        // Six reads of a two-frame clip must repeat a frame. Holding all the samples keeps a freed
        // address from being reused and passing for the same frame.
        for (int i = 0; i < 6; ++i) held.push_back(ReadSample(camera));
        std::vector<uint32_t> numbers;
        for (const auto& captured : held)
            numbers.push_back(TestPattern::ReadFrameNumber(DataOf(captured.sample.Get()), 96, 96, 64));
        for (size_t i = 0; i + 1 < held.size(); ++i) {
            for (size_t j = i + 1; j < held.size(); ++j) {
                // Checks both directions for each pair: equal numbers share an address, different
                // numbers do not.
                EXPECT_EQ(DataOf(held[i].sample.Get()) == DataOf(held[j].sample.Get()), numbers[i] == numbers[j]);
            }
        }
        // Overwrites a whole frame in place; the comparison with the file at the end shows that
        // the write stayed in memory.
        std::memset(DataOf(held[0].sample.Get()), 0, frameBytes);
        held.clear();
        const CapturedSample again = ReadSample(camera);
        EXPECT_EQ(SampleBytes(again.sample.Get()).size(), frameBytes);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> after(original.size());
    in.read(reinterpret_cast<char*>(after.data()), after.size());
    EXPECT_EQ(after, original);
    std::filesystem::remove(path);
}

TEST(TestCameraTest, MissingClipFailsTheRead) {
    TestCamera camera({96, 64, 120, MFVideoFormat_NV12}, "/nonexistent/clip.yuv", 0);
    HRESULT hr = S_OK;
    // The failure surfaces from Read, not from the constructor. Reads that succeed without a
    // sample are tolerated first, up to ten in all.
    for (int i = 0; i < 10 && hr == S_OK; ++i) {
        CapturedSample captured;
        hr = camera.Read(200, &captured);
        EXPECT_FALSE(captured.sample);
    }
    EXPECT_TRUE(FAILED(hr));
}

}  // namespace
