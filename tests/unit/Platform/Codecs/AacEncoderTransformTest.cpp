/*
 * Drives the AAC encoder transform as a Media Foundation caller would: set the input type, then
 * the output type, push PCM samples, and pull encoded units until it asks for more input. The
 * units are then decoded to prove that they hold the audio. Much of the checking is about time
 * stamps, which are in units of 100 ns and lie 1024 samples early because of the encoder's
 * priming. Other tests cover lost input, refused types, a flush and a buffer that is too small.
 */
#include "Platform/Codecs/AacEncoderTransform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "CodecTestSupport.h"

namespace {

// libavcodec's AAC encoder puts out one frame of priming ahead of the input.
constexpr LONGLONG kPriming = 1024;

using namespace codec_test;

// The last two values follow from the others: 48000 Hz, 2 channels and 16 bits give blocks of 4
// bytes and 192000 bytes a second. The bit depth is open so that a test can ask for one the
// encoder refuses.
ComPtr<IMFMediaType> PcmType(UINT32 rate, UINT32 channels, UINT32 bits = 16) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.ReleaseAndGetAddressOf());
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * bits / 8);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * channels * bits / 8);
    return type;
}

// The AAC type as the AAC encoder runner derives it from the microphone's.
ComPtr<IMFMediaType> AacType(IMFMediaType* pcm) {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.ReleaseAndGetAddressOf());
    // Copying comes first, so that the rate and channel count carry over and the AAC values then
    // replace the PCM ones.
    pcm->CopyAllItems(type.Get());
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // Bytes, not bits: 12000 a second is 96 kbit/s, and six channels get 576 kbit/s.
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                    MFGetAttributeUINT32(pcm, MF_MT_AUDIO_NUM_CHANNELS, 0) == 6 ? 72000 : 12000);
    // Zero means raw AAC units without ADTS headers.
    type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
    return type;
}

// Makes interleaved 16-bit samples with a different pitch in each channel: 440 Hz, 550 Hz and so
// on. firstFrame sets the phase, so chunks made one after another join without a jump.
std::vector<uint8_t> Tone(UINT32 rate, UINT32 channels, int64_t firstFrame, int frames) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames) * channels * 2);
    auto* samples = reinterpret_cast<int16_t*>(bytes.data());
    for (int i = 0; i < frames; ++i)
        for (UINT32 c = 0; c < channels; ++c)
            samples[i * channels + c] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * (440.0 + 110 * c) * (firstFrame + i) / rate));
    return bytes;
}

struct Layout {
    UINT32 rate;
    UINT32 channels;
    // The AudioSpecificConfig as one big-endian number: 5 bits of object type, 4 of rate index, 4
    // of channels. 0x1210 reads as 2 (AAC LC), 4 (44100 Hz) and 2 channels.
    UINT16 config;
};

// Gives each test a new transform with no types set. If creating it fails, the ASSERT in SetUp
// keeps the test body from running.
class AacEncoderTransformTest : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override { ASSERT_EQ(AacEncoderTransform::Create(transform.ReleaseAndGetAddressOf()), S_OK); }

    // Drains as the runner does: outputs into provided samples until need-more-input.
    void DrainInto(std::vector<std::vector<uint8_t>>* units, std::vector<LONGLONG>* times, DWORD size) {
        for (;;) {
            // A new sample for each call, so every unit starts from an empty buffer of the size
            // the transform asked for.
            ComPtr<IMFSample> out = EmptySample(size);
            MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
            DWORD status = 0;
            const HRESULT hr = transform->ProcessOutput(0, 1, &buffer, &status);
            // The normal way out: asking for more input is not an error here.
            if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return;
            // Leaves only this helper when it fails; the calling test records the failure but runs
            // on.
            ASSERT_EQ(hr, S_OK);
            LONGLONG time = 0;
            out->GetSampleTime(&time);
            times->push_back(time);
            units->push_back(SampleBytes(out.Get()));
        }
    }

    ComPtr<IMFTransform> transform;
};

TEST_P(AacEncoderTransformTest, EncodesPcmIntoTimedAccessUnitsThatDecode) {
    const Layout layout = GetParam();
    ComPtr<IMFMediaType> pcm = PcmType(layout.rate, layout.channels);
    ComPtr<IMFMediaType> aac = AacType(pcm.Get());
    // The input type goes first, as the output type is checked against it.
    ASSERT_EQ(transform->SetInputType(0, pcm.Get(), 0), S_OK);
    ASSERT_EQ(transform->SetOutputType(0, aac.Get(), 0), S_OK);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);

    UINT32 size = 0;
    // AacType does not set this blob; the transform adds it to the caller's own type object during
    // SetOutputType. A transform that kept it to itself would fail here.
    ASSERT_EQ(aac->GetBlobSize(MF_MT_USER_DATA, &size), S_OK);
    std::vector<uint8_t> userData(size);
    aac->GetBlob(MF_MT_USER_DATA, userData.data(), size, nullptr);
    ASSERT_EQ(size, 14u);
    // The first 12 bytes are the fixed AAC format fields, and the AudioSpecificConfig follows
    // them.
    const std::vector<uint8_t> config{userData[12], userData[13]};
    EXPECT_EQ((config[0] << 8) | config[1], layout.config);
    EXPECT_EQ(AacEncoderTransform::AudioSpecificConfig(layout.rate, layout.channels), layout.config);

    // Two seconds in 10 ms chunks that do not line up with 1024-sample frames.
    const LONGLONG start = 123456789;
    // 441 or 480 samples, so a 1024-sample frame takes parts of three or more chunks and the
    // encoder has to carry a remainder over.
    const int chunk = static_cast<int>(layout.rate / 100);
    const int chunks = 200;
    std::vector<std::vector<uint8_t>> units;
    std::vector<LONGLONG> times;
    for (int n = 0; n < chunks; ++n) {
        const LONGLONG time = start + static_cast<LONGLONG>(n) * 100000;
        ASSERT_EQ(
            transform->ProcessInput(0, SampleWith(Tone(layout.rate, layout.channels, n * chunk, chunk), time).Get(), 0),
            S_OK);
        DrainInto(&units, &times, info.cbSize);
    }
    const int64_t inputSamples = static_cast<int64_t>(chunks) * chunk;
    // Checked before the drain, so that units come out while input goes in and not all at the end.
    // At 48000 Hz, 96000 samples make 93.75 frames, give or take 2.
    EXPECT_NEAR(static_cast<double>(units.size()), static_cast<double>(inputSamples) / 1024, 2.0);
    // Lets out what the encoder still holds; without it the end of the tone would be missing from
    // the decoded length.
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0), S_OK);
    DrainInto(&units, &times, info.cbSize);
    // Each unit is stamped with the input time of what it decodes to: the
    // encoder's 1024 priming samples come first.
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_EQ(times[i], start + (static_cast<LONGLONG>(i) * 1024 - kPriming) * 10000000 / layout.rate)
            << "unit " << i;

    // Decodes with the config taken from the media type, so a wrong blob would show up here as
    // well.
    const AacDecodeResult decoded = DecodeAac(units, config);
    EXPECT_EQ(decoded.errors, 0);
    EXPECT_EQ(decoded.channels, static_cast<int>(layout.channels));
    EXPECT_EQ(decoded.sampleRate, static_cast<int>(layout.rate));
    // The decoder also gives the encoder's priming frame.
    EXPECT_NEAR(static_cast<double>(decoded.samples - 1024), static_cast<double>(inputSamples), 1024.0);
    size_t bytes = 0;
    for (const auto& unit : units) bytes += unit.size();
    // Must match the rates that AacType asks for. The bound below leaves 25 percent for the
    // encoder's variation.
    const double targetBytesPerSecond = layout.channels == 6 ? 72000 : 12000;
    EXPECT_LT(bytes / (static_cast<double>(inputSamples) / layout.rate), 1.25 * targetBytesPerSecond);
}

// Chunks lost before the encoder (a full ring, a device that skipped) must
// not pull later audio earlier: its units keep their capture times, while
// the small stray of a stamping clock does not move the count.
TEST_F(AacEncoderTransformTest, UnitsAfterLostInputKeepTheirCaptureTimes) {
    ComPtr<IMFMediaType> pcm = PcmType(48000, 2);
    ASSERT_EQ(transform->SetInputType(0, pcm.Get(), 0), S_OK);
    ASSERT_EQ(transform->SetOutputType(0, AacType(pcm.Get()).Get(), 0), S_OK);
    MFT_OUTPUT_STREAM_INFO info{};
    ASSERT_EQ(transform->GetOutputStreamInfo(0, &info), S_OK);
    constexpr int kChunk = 960;  // 20 ms
    // 21 chunks of 960 samples are 20160 samples, a gap of 420 ms.
    constexpr int kLost = 21;    // chunks missing after the 50th
    constexpr LONGLONG kStart = 50000000;
    std::vector<std::vector<uint8_t>> units;
    std::vector<LONGLONG> times;
    for (int n = 0; n < 120; ++n) {
        if (n >= 50 && n < 50 + kLost) continue;
        // A stamp 1 ms off now and then, as a device's clock gives.
        const LONGLONG time = kStart + static_cast<LONGLONG>(n) * 200000 + (n % 7 == 3 ? 10000 : 0);
        ASSERT_EQ(transform->ProcessInput(0, SampleWith(Tone(48000, 2, n * kChunk, kChunk), time).Get(), 0), S_OK);
        DrainInto(&units, &times, info.cbSize);
    }
    // 99 chunks of 960 samples make about 92 units. More than 80 also guarantees that the last 20
    // lie wholly past the gap.
    ASSERT_GT(times.size(), 80u);
    // The capture time of pushed sample `s`: the lost chunks lie between the
    // 50th and the next.
    const auto captureOf = [](int64_t s) {
        // The first 50 chunks hold samples 0 to 47999. Sample 48000 is therefore captured as frame
        // 68160, at 1.42 s, which is the start of chunk 71.
        const int64_t frame = s < 50 * kChunk ? s : s + kLost * kChunk;
        return kStart + frame * 10000000 / 48000;
    };
    // Unit 39 starts at sample 38912, well before the gap. The units around the gap are left
    // unchecked, and the second loop takes up the last 20.
    for (size_t i = 1; i < 40; ++i)
        EXPECT_EQ(times[i], captureOf(static_cast<int64_t>(i) * 1024 - kPriming)) << "unit " << i;
    for (size_t i = times.size() - 20; i < times.size(); ++i)
        EXPECT_EQ(times[i], captureOf(static_cast<int64_t>(i) * 1024 - kPriming)) << "unit " << i;
}

// These apply to the TEST_P alone. The TEST_F on the same fixture runs once and must not call
// GetParam().
INSTANTIATE_TEST_SUITE_P(Layouts, AacEncoderTransformTest,
                         ::testing::Values(Layout{44100, 1, 0x1208}, Layout{44100, 2, 0x1210}, Layout{44100, 6, 0x1230},
                                           Layout{48000, 1, 0x1188}, Layout{48000, 2, 0x1190},
                                           Layout{48000, 6, 0x11B0}));

// Each row has one thing wrong, in a type or between the two, and gets a transform of its own so
// that no earlier type lingers.
TEST(AacEncoderTransformTypesTest, UnsupportedTypesAreRefused) {
    struct Case {
        const char* what;
        ComPtr<IMFMediaType> input;
        ComPtr<IMFMediaType> output;
    };
    auto withPayload = [](UINT32 payload) {
        auto type = AacType(PcmType(48000, 2).Get());
        type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, payload);
        return type;
    };
    auto withoutBitRate = [] {
        auto type = AacType(PcmType(48000, 2).Get());
        type->DeleteItem(MF_MT_AUDIO_AVG_BYTES_PER_SECOND);
        return type;
    };
    const Case cases[] = {
        {"24-bit input", PcmType(48000, 2, 24), AacType(PcmType(48000, 2).Get())},
        {"16 kHz input", PcmType(16000, 1), AacType(PcmType(48000, 1).Get())},
        {"3 channels", PcmType(48000, 3), AacType(PcmType(48000, 2).Get())},
        {"ADTS payload", PcmType(48000, 2), withPayload(1)},
        {"no bit rate", PcmType(48000, 2), withoutBitRate()},
        {"rate differs", PcmType(48000, 2), AacType(PcmType(44100, 2).Get())},
    };
    for (const Case& c : cases) {
        ComPtr<IMFTransform> transform;
        ASSERT_EQ(AacEncoderTransform::Create(transform.ReleaseAndGetAddressOf()), S_OK);
        const HRESULT in = transform->SetInputType(0, c.input.Get(), 0);
        const HRESULT out = transform->SetOutputType(0, c.output.Get(), 0);
        // Either call may be the one that refuses: a bad input type can be caught at once, but a
        // rate mismatch needs both types.
        EXPECT_TRUE(in == MF_E_INVALIDMEDIATYPE || out == MF_E_INVALIDMEDIATYPE) << c.what;
        // A refused pair must leave the transform without types, so input is turned away and not
        // encoded with half a set-up.
        EXPECT_EQ(transform->ProcessInput(0, SampleWith(std::vector<uint8_t>(4096), 0).Get(), 0),
                  MF_E_TRANSFORM_TYPE_NOT_SET)
            << c.what;
    }
}

TEST(AacEncoderTransformStreamTest, FlushRestartsTimesAndBufferTooSmallKeepsTheUnit) {
    ComPtr<IMFTransform> transform;
    ASSERT_EQ(AacEncoderTransform::Create(transform.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMFMediaType> pcm = PcmType(48000, 2);
    ASSERT_EQ(transform->SetInputType(0, pcm.Get(), 0), S_OK);
    ASSERT_EQ(transform->SetOutputType(0, AacType(pcm.Get()).Get(), 0), S_OK);
    // 768 bytes a channel is the most one AAC frame may take (6144 bits), so this buffer fits any
    // stereo unit.
    ComPtr<IMFSample> out = EmptySample(768 * 2);
    MFT_OUTPUT_DATA_BUFFER buffer{0, out.Get(), 0, nullptr};
    DWORD status = 0;
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    // Four frames' worth, so a unit is ready at once and more are still waiting when the flush
    // comes.
    ASSERT_EQ(transform->ProcessInput(0, SampleWith(Tone(48000, 2, 0, 4096), 1000).Get(), 0), S_OK);
    ComPtr<IMFSample> tiny = EmptySample(2);
    MFT_OUTPUT_DATA_BUFFER small{0, tiny.Get(), 0, nullptr};
    EXPECT_EQ(transform->ProcessOutput(0, 1, &small, &status), MF_E_BUFFERTOOSMALL);
    // The same unit again, now with room for it. Its time below proves that the failed call did
    // not use it up; the next unit would be stamped 1024 samples later.
    ASSERT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), S_OK);
    LONGLONG time = 0;
    out->GetSampleTime(&time);
    // 1000 - 213333 = -212333: a stream that starts near zero gives its first unit a negative
    // time, which is not clamped.
    EXPECT_EQ(time, 1000 - kPriming * 10000000 / 48000);
    // A new run: flush, begin streaming, and the next input's time starts the stream.
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_STREAMING, 0), S_OK);
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0), S_OK);
    ASSERT_EQ(transform->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0), S_OK);
    // Units left over from the first run must be gone after the flush, or one of them would come
    // out here.
    EXPECT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), MF_E_TRANSFORM_NEED_MORE_INPUT);
    ASSERT_EQ(transform->ProcessInput(0, SampleWith(Tone(48000, 2, 0, 4096), 90000000).Get(), 0), S_OK);
    ASSERT_EQ(transform->ProcessOutput(0, 1, &buffer, &status), S_OK);
    out->GetSampleTime(&time);
    // 90000000 - 213333 = 89786667. The count starts again from the new input's time and owes
    // nothing to the first run.
    EXPECT_EQ(time, 90000000 - kPriming * 10000000 / 48000);
}

}  // namespace
