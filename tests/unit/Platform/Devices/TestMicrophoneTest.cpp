/*
 * Checks the samples and the stamps of the test microphone against a tone computed here, sample by
 * sample. A helper reads one chunk, verifies that the channels agree and keeps the first; the
 * tests then carry a running sample count across chunks, so a gap or a repeat shows up as a
 * mismatch. A fake clock makes the stamps exact, and advancing it plays a late reader.
 */
#include "Platform/Native/TestMicrophoneCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/unit/Platform/Devices/FakeDeviceClock.h"
#include "tests/unit/Platform/Devices/HeapCaptureMemory.h"

namespace {

constexpr int64_t kSecondNs = 1000000000;
constexpr uint64_t kChunksPerSecond = TestMicrophoneCapture::kChunksPerSecond;

// One chunk copied out of the capture memory, with its times in units of 100 ns.
struct Chunk {
    int64_t timestamp = 0;
    int64_t duration = 0;
    std::vector<int16_t> left;  // the first channel
};

Chunk ReadChunk(TestMicrophoneCapture& microphone, uint32_t channels) {
    // Lives only for this call, so the samples are copied into the chunk before returning. Its
    // loan count spans the retries too: a time-out must not borrow memory.
    HeapCaptureMemory memory;
    for (;;) {
        const CaptureResult result = microphone.Read(200, memory);
        EXPECT_NE(result.status, CaptureStatus::Lost);
        EXPECT_NE(result.status, CaptureStatus::Error);
        if (result.status != CaptureStatus::Frame) continue;
        EXPECT_EQ(memory.loans, 1) << "written into the lent memory";
        Chunk chunk;
        chunk.timestamp = result.frame.time;
        chunk.duration = result.frame.duration;
        const auto* pcm = reinterpret_cast<const int16_t*>(result.frame.data);
        // Samples are interleaved 16-bit values, so length / 2 counts them over all channels and
        // each step moves on by one sample frame.
        for (size_t i = 0; i < result.frame.length / 2; i += channels) {
            for (uint32_t c = 1; c < channels; ++c) EXPECT_EQ(pcm[i + c], pcm[i]);
            chunk.left.push_back(pcm[i]);
        }
        return chunk;
    }
}

// The expected sample of a 1 kHz sine. The integer remainder keeps the phase exact for large
// counts: at 48000 Hz, frame 49 gives 1000 / 48000 of a turn, just as frame 1 does.
int16_t Tone(uint64_t frame, uint32_t rate) {
    const double turns = static_cast<double>(frame * 1000 % rate) / rate;  // whole turns left out
    return static_cast<int16_t>(
        std::lround(TestMicrophoneCapture::kAmplitude * std::sin(2 * std::numbers::pi * turns)));
}

// Two seconds of chunks, read from a start 0.3 s past a whole second: the
// burst starts on the sample of each whole second and lasts 50 ms; the
// rest is silence; the chunks' times follow the samples on the clock.
TEST(TestMicrophoneTest, SyncMarksBeepAtEveryWholeSecondToTheSample) {
    for (const TestMicrophoneFormat base : {TestMicrophoneFormat{48000, 2}, TestMicrophoneFormat{44100, 1}}) {
        SCOPED_TRACE(base.sampleRate);
        TestMicrophoneFormat format = base;
        format.syncMarks = true;
        // Starts at 77.3 s plus 12345 ns, just past a 20 ms boundary, so the first chunk has to
        // wait for the next one.
        FakeDeviceClock clock(77 * kSecondNs + 3 * kSecondNs / 10 + 12345);
        TestMicrophoneCapture microphone(format, 0, clock.Clock());
        const uint64_t rate = format.sampleRate;
        uint64_t frame = 0;
        int onsets = 0;
        for (uint64_t i = 0; i < 2 * kChunksPerSecond; ++i) {
            const Chunk chunk = ReadChunk(microphone, format.channels);
            // Turns the stamp into a sample index on the clock. A 20 ms boundary is a multiple of
            // 200000 units, so the division is exact at both rates.
            const uint64_t first = static_cast<uint64_t>(chunk.timestamp) * rate / 10000000;
            if (i == 0) {
                // 77.3 s is 3865 chunks of 20 ms; the extra 12345 ns push the start to chunk 3866,
                // at 77.32 s.
                EXPECT_EQ(first, 3866 * rate / kChunksPerSecond);  // the first whole 20 ms after the start
                frame = first;
            }
            ASSERT_EQ(first, frame) << "chunks are contiguous and stamped by their first sample";
            ASSERT_EQ(chunk.left.size(), rate / kChunksPerSecond);
            EXPECT_EQ(chunk.duration, static_cast<int64_t>(chunk.left.size() * 10000000 / rate));
            for (size_t k = 0; k < chunk.left.size(); ++k, ++frame) {
                const uint64_t sinceSecond = frame % rate;
                // The burst covers rate / 20 samples, 2400 at 48000 Hz, and its phase starts again
                // at zero on each second.
                const int16_t expected = sinceSecond < rate / 20 ? Tone(sinceSecond, format.sampleRate) : 0;
                ASSERT_EQ(chunk.left[k], expected) << "frame " << frame;
                // The first non-zero sample after the onset.
                onsets += sinceSecond == 1;
            }
        }
        // The chunks run from 77.32 s to 79.32 s, so seconds 78 and 79 start inside them.
        EXPECT_EQ(onsets, 2);
    }
}

TEST(TestMicrophoneTest, WithoutSyncMarksAToneStampedFromTheStartOnTheClock) {
    // 22051 does not divide into 50 equal chunks, so this rate shows that stamps and phase follow
    // the samples, not a fixed chunk size.
    for (const uint32_t rate : {48000u, 44100u, 22051u}) {
        SCOPED_TRACE(rate);
        FakeDeviceClock clock(50 * kSecondNs + 4321);
        TestMicrophoneCapture microphone({rate, 2}, 0, clock.Clock());
        uint64_t frame = 0;
        for (int i = 0; i < 30; ++i) {
            const Chunk chunk = ReadChunk(microphone, 2);
            // Without sync marks the first chunk is stamped with the start itself, not a 20 ms
            // boundary. Later stamps come from the total of samples read, so rounding does not
            // build up.
            EXPECT_EQ(chunk.timestamp, (50 * kSecondNs + 4321) / 100 + static_cast<int64_t>(frame * 10000000 / rate));
            for (size_t k = 0; k < chunk.left.size(); ++k, ++frame) ASSERT_EQ(chunk.left[k], Tone(frame, rate));
        }
        // Thirty 20 ms chunks hold 0.6 s of audio.
        EXPECT_NEAR(static_cast<double>(frame), rate * 0.6, static_cast<double>(rate) / kChunksPerSecond + 1);
    }
}

// A reader late by two seconds catches up on the last half second only, as
// from a capture buffer of that size.
TEST(TestMicrophoneTest, ALateReaderLosesAllButTheLastHalfSecond) {
    FakeDeviceClock clock(50 * kSecondNs);
    TestMicrophoneCapture microphone({48000, 2}, 0, clock.Clock());
    // Takes the chunk at the start first, so the jump of the clock falls between two reads.
    EXPECT_EQ(ReadChunk(microphone, 2).timestamp, 50 * kSecondNs / 100);
    clock.Advance(2 * kSecondNs);
    EXPECT_EQ(ReadChunk(microphone, 2).timestamp, (clock.Now() - kSecondNs / 2) / 100);
}

// It fails once at least failAfterMs of audio was delivered, in whole chunks.
TEST(TestMicrophoneTest, FailsAfterTheAudioItWasToldToDeliver) {
    // Audio is delivered in 20 ms chunks, so 30 ms takes two of them and 1 ms takes one. The other
    // tests pass 0 and expect no failure.
    const struct {
        uint64_t failAfterMs;
        uint64_t deliveredMs;
    } cases[] = {{200, 200}, {20, 20}, {30, 40}, {1, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failAfterMs);
        FakeDeviceClock clock(50 * kSecondNs);
        TestMicrophoneCapture microphone({48000, 1}, c.failAfterMs, clock.Clock());
        HeapCaptureMemory memory;
        uint64_t frames = 0;
        CaptureStatus status = CaptureStatus::Timeout;
        // The bound ends the test if the loss never comes.
        for (int reads = 0; reads < 100 && status != CaptureStatus::Lost; ++reads) {
            const CaptureResult result = microphone.Read(200, memory);
            status = result.status;
            if (status == CaptureStatus::Frame) frames += result.frame.length / 2;
        }
        EXPECT_EQ(status, CaptureStatus::Lost);
        // At 48000 Hz one channel has 48 samples per millisecond, so 40 ms is 1920.
        EXPECT_EQ(frames, c.deliveredMs * 48);
        EXPECT_EQ(microphone.Read(200, memory).status, CaptureStatus::Lost) << "it stays failed";
    }
}

}  // namespace
