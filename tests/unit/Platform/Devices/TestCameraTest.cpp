/*
 * Exercises the test camera through its Read call, both when it renders a numbered pattern and
 * when it loops a raw clip from disk. The helpers wait out time-outs and copy the frame's bytes,
 * from which the tests read back the number drawn into the picture. Tests of timing inject a fake
 * clock, so stamps can be compared exactly; the clip tests run on the default clock and accept
 * skipped frames. Clips are written to the temporary directory, closed before the camera reads
 * them and removed by the test.
 */
#include "Platform/Native/TestCameraCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "Platform/Native/CaptureFourcc.h"
#include "Platform/Native/TestPattern.h"
#include "tests/unit/Platform/Devices/FakeDeviceClock.h"
#include "tests/unit/Platform/Devices/HeapCaptureMemory.h"

namespace {

// The next frame, skipping time-outs.
CaptureFrame ReadFrame(TestCameraCapture& camera, HeapCaptureMemory& memory) {
    // Only a time-out repeats the read. EXPECT does not return, so after Lost or Error the failure
    // is recorded and the caller gets whatever frame the result holds.
    for (;;) {
        CaptureResult result = camera.Read(200, memory);
        EXPECT_NE(result.status, CaptureStatus::Lost);
        EXPECT_NE(result.status, CaptureStatus::Error);
        if (result.status != CaptureStatus::Timeout) return std::move(result.frame);
    }
}

// Copies the bytes out, so they stay valid after the frame and its lease are gone.
std::vector<uint8_t> BytesOf(const CaptureFrame& frame) { return {frame.data, frame.data + frame.length}; }

std::vector<uint8_t> Read(TestCameraCapture& camera, HeapCaptureMemory& memory) {
    return BytesOf(ReadFrame(camera, memory));
}

TEST(TestCameraTest, LoopsARawClip) {
    const TestCameraFormat format{96, 64, 120, V4L2_PIX_FMT_YUV420};
    // For 4:2:0 this is 96 * 64 * 3 / 2 = 9216 bytes, the step from one clip frame to the next.
    const uint32_t frameBytes = *CaptureFourcc::PackedFrameBytes(format.fourcc, 96, 64);
    // The process id keeps test processes that run at the same time from sharing a clip.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("nuvclip" + std::to_string(::getpid()))).string();
    {
        // Three frames of the pattern, numbered 100, 101, 102, plus a torn tail.
        std::ofstream out(path, std::ios::binary);
        std::vector<uint8_t> frame(frameBytes);
        for (int i = 0; i < 3; ++i) {
            TestPattern::Render(format.fourcc, 96, 64, 100 + i, frame.data());
            out.write(reinterpret_cast<const char*>(frame.data()), frameBytes);
        }
        // These 4 bytes make the file 27652 bytes long, which is three whole frames and a rest. If
        // the rest were played as a frame, or shifted the next round, the numbers read back would
        // leave 100 to 102.
        out.write("tail", 4);
    }
    // The stream's scope has ended, so the clip is flushed and closed before the camera is built
    // on it.
    TestCameraCapture camera(format, path, 0);
    HeapCaptureMemory memory;
    std::vector<uint32_t> numbers;
    // Five reads of a three-frame clip cannot be met without starting over. The luma plane comes
    // first in the frame, so the number is read straight from its start with a stride of 96.
    for (int i = 0; i < 5; ++i)
        numbers.push_back(TestPattern::ReadFrameNumber(Read(camera, memory).data(), 96, 96, 64));
    std::filesystem::remove(path);
    // Late reads may skip a frame, but every frame comes from the clip in order.
    for (size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_GE(numbers[i], 100u);
        EXPECT_LE(numbers[i], 102u);
    }
    EXPECT_EQ(numbers[0], 100u);
}

// White in video range is luma 235 with neutral chroma 128. As the chroma bytes are all alike, one
// check serves both NV12 and planar 4:2:0.
bool AllWhite(const std::vector<uint8_t>& frame, size_t lumaBytes) {
    for (size_t i = 0; i < frame.size(); ++i) {
        if (frame[i] != (i < lumaBytes ? 235 : 128)) return false;
    }
    return true;
}

// Over two seconds of frames: stamped on whole multiples of the interval,
// white exactly on each whole second, the pattern in between.
TEST(TestCameraTest, SyncMarksFlashWhiteOnEveryWholeSecond) {
    for (const uint32_t fourcc : {V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420}) {
        TestCameraFormat format{96, 64, 30, fourcc};
        format.syncMarks = true;
        // Starts about 12 ms before a whole second, so the start itself is on neither a second nor
        // a frame.
        FakeDeviceClock clock(int64_t{4321} * 1000000000 + 987654321);
        TestCameraCapture camera(format, "", 0, clock.Clock());
        HeapCaptureMemory memory;
        int flashes = 0;
        for (int i = 0; i < 60; ++i) {
            const CaptureFrame captured = ReadFrame(camera, memory);
            // Rounding up undoes the floor: frame 1 is stamped 333333, times 30 is 9999990, and
            // only the added 9999999 brings the division to 1 instead of 0.
            const int64_t frame = (captured.time * 30 + 9999999) / 10000000;  // stamps are floored
            EXPECT_EQ(captured.time, frame * 10000000 / 30) << "not on a frame of the clock";
            // A frame ends where the next begins, so durations differ by one unit (333333 for
            // frame 1, 333334 for frame 2) and rounding never adds up.
            EXPECT_EQ(captured.time + captured.duration, (frame + 1) * 10000000 / 30);
            EXPECT_EQ(captured.stride, 96u);
            const std::vector<uint8_t> bytes = BytesOf(captured);
            const bool onSecond = captured.time % 10000000 == 0;
            EXPECT_EQ(AllWhite(bytes, 96 * 64), onSecond) << "frame " << frame;
            flashes += onSecond;
        }
        // Sixty consecutive frames at 30 fps hold exactly two multiples of 30.
        EXPECT_EQ(flashes, 2);
    }
}

TEST(TestCameraTest, WithoutSyncMarksFramesKeepThePatternAndStartWithTheClock) {
    FakeDeviceClock clock(int64_t{4321} * 1000000000);  // on a whole second
    TestCameraCapture camera({96, 64, 30, V4L2_PIX_FMT_NV12}, "", 0, clock.Clock());
    HeapCaptureMemory memory;
    // With 31 frames both the first and the last fall on a whole second, where sync marks would
    // have flashed white.
    for (int i = 0; i < 31; ++i) {
        const CaptureFrame captured = ReadFrame(camera, memory);
        // Frames count from the clock's start, 4321 s in units of 100 ns. Multiplying before
        // dividing keeps each stamp within one unit of its exact time.
        EXPECT_EQ(captured.time, int64_t{43210000000} + int64_t{i} * 10000000 / 30);
        EXPECT_FALSE(captured.lease) << "rendered into the lent memory";
        const std::vector<uint8_t> bytes = BytesOf(captured);
        EXPECT_FALSE(AllWhite(bytes, 96 * 64));
        EXPECT_EQ(TestPattern::ReadFrameNumber(bytes.data(), 96, 96, 64), static_cast<uint32_t>(i));
    }
}

// Clip frames are handed out in place: the same frame of the loop comes at
// the same address, and a stage that writes into one does not change the file.
TEST(TestCameraTest, ClipFramesAreHandedOutWithoutACopy) {
    const TestCameraFormat format{96, 64, 240, V4L2_PIX_FMT_NV12};
    const uint32_t frameBytes = *CaptureFourcc::PackedFrameBytes(format.fourcc, 96, 64);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("nuvmapped" + std::to_string(::getpid()))).string();
    std::vector<uint8_t> original(2 * frameBytes);
    TestPattern::Render(format.fourcc, 96, 64, 7, original.data());
    TestPattern::Render(format.fourcc, 96, 64, 8, original.data() + frameBytes);
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is opened again.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(original.data()), original.size());
    {
        // Declared outside the camera's scope, so the frames are still held when the camera is
        // destroyed.
        std::vector<CaptureFrame> held;  // as the rings and the encoder would hold them
        {
            TestCameraCapture camera(format, path, 0);
            HeapCaptureMemory memory;
            for (int i = 0; i < 6; ++i) held.push_back(ReadFrame(camera, memory));
            EXPECT_EQ(memory.loans, 0);
        }
        // The frames outlive the camera: their leases keep the clip mapped.
        std::vector<uint32_t> numbers;
        for (const auto& captured : held) {
            EXPECT_TRUE(captured.lease);
            EXPECT_FALSE(captured.lease.GivesBack());
            EXPECT_EQ(captured.length, frameBytes);
            numbers.push_back(TestPattern::ReadFrameNumber(captured.data, 96, 96, 64));
        }
        // Two frames share an address exactly when they show the same number. Six reads of a
        // two-frame clip must repeat, so the equal case is met too.
        for (size_t i = 0; i + 1 < held.size(); ++i) {
            for (size_t j = i + 1; j < held.size(); ++j) {
                EXPECT_EQ(held[i].data == held[j].data, numbers[i] == numbers[j]);
            }
        }
        // Writes through the mapping; the file, read back below once the frames are released, must
        // still hold its original bytes.
        std::memset(held[0].data, 0, frameBytes);
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> after(original.size());
    in.read(reinterpret_cast<char*>(after.data()), after.size());
    EXPECT_EQ(after, original);
    std::filesystem::remove(path);
}

TEST(TestCameraTest, MissingClipFailsTheRead) {
    // The constructor takes the bad path without complaint; the failure shows up in the status of
    // a read.
    TestCameraCapture camera({96, 64, 120, V4L2_PIX_FMT_NV12}, "/nonexistent/clip.yuv", 0);
    HeapCaptureMemory memory;
    CaptureStatus status = CaptureStatus::Timeout;
    // Time-outs before the error are tolerated, up to ten reads, so a camera that never reports it
    // fails the test instead of hanging it.
    for (int i = 0; i < 10 && status == CaptureStatus::Timeout; ++i) status = camera.Read(200, memory).status;
    EXPECT_EQ(status, CaptureStatus::Error);
}

}  // namespace
