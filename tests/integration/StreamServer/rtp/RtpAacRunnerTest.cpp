// The AAC sender over a real UDP socket on 127.0.0.1, fed from a ring.
#include "StreamServer/rtp/RtpAacRunner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>

#include "StreamServer/rtcp/RtcpWallClock.h"

#include "tests/integration/StreamServer/rtp/RtpTestCodec.h"
#include "tests/integration/StreamServer/rtp/RtpTestPeer.h"
#include "tests/unit/StreamServer/rtp/RtpTestFrames.h"

namespace {

using namespace rtptest;

// Access units rebuilt from packets: payloads joined up to the marker.
struct Reassembled {
    // Runs parallel to timestamps: a timestamp is added at a unit's first packet and the unit
    // itself at its marker. If the last unit is cut off, timestamps is one longer.
    std::vector<Bytes> units;
    std::vector<uint32_t> timestamps;
    size_t fragmentedUnits = 0;
};

// Takes the packets in arrival order and checks each header on the way. The checks are EXPECTs
// because a fatal ASSERT cannot be used in a function that returns a value. The cast lets the
// expected sequence number wrap from 65535 to 0.
Reassembled Reassemble(const std::vector<Bytes>& packets, uint16_t firstSequence) {
    Reassembled out;
    Bytes unit;
    size_t parts = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        EXPECT_EQ(Sequence(p), static_cast<uint16_t>(firstSequence + i));
        // RTP version 2 with no padding, extension or contributing sources, so the header is
        // exactly 12 bytes and the fixed offsets below hold.
        EXPECT_EQ(p[0], 0x80);
        // The mask removes the marker bit and leaves the payload type.
        EXPECT_EQ(p[1] & 0x7F, 96);
        // The AU-headers-length field counts bits: 16 means one two-byte AU header, hence one AU
        // or one fragment per packet.
        EXPECT_EQ(p[12] << 8 | p[13], 16);
        if (parts == 0) {
            out.timestamps.push_back(Timestamp(p));
        } else {
            EXPECT_EQ(Timestamp(p), out.timestamps.back()) << "fragments share the timestamp";
        }
        // The payload starts after 12 bytes of RTP header, 2 of AU-headers-length and 2 of AU
        // header.
        unit.insert(unit.end(), p.begin() + 16, p.end());
        ++parts;
        if (Marker(p)) {
            // The size is the upper 13 bits of the AU header. For 371 bytes the header is 0x0B98:
            // 0x0B << 5 is 352, 0x98 >> 3 is 19, together 371. A fragment carries the size of the
            // whole unit, not its own.
            EXPECT_EQ(static_cast<size_t>(p[14] << 5 | p[15] >> 3), unit.size()) << "AU-size is the whole AU";
            if (parts > 1) ++out.fragmentedUnits;
            out.units.push_back(std::move(unit));
            // A moved-from vector has no specified content, so it is cleared before the next unit
            // is collected.
            unit.clear();
            parts = 0;
        }
    }
    EXPECT_EQ(parts, 0u) << "the last AU is complete";
    return out;
}

// A test first calls MakeFeeder and then StartSession, which dereferences the optional feeder to
// reach its ring. The runner is declared after the feeder, so it is also destroyed before it.
class RtpAacRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { socket = ::socket(AF_INET, SOCK_DGRAM, 0); }
    void TearDown() override {
        // The thread has to end before the socket closes, since it sends on that descriptor.
        runner.Stop();
        EXPECT_TRUE(runner.WaitForThread(10000));
        ::close(socket);
    }
    // The ring outlives the runner's thread: TearDown stops it first.
    RingFeeder& MakeFeeder(RingMode mode) { return feeder.emplace(mode, 10); }
    void StartSession(UdpReceiver& receiver, uint32_t ssrc, uint32_t sampleRate) {
        ASSERT_EQ(runner.Setup(socket, receiver.Address(), ssrc, feeder->Ring(), sampleRate), Success);
        ASSERT_NE(runner.Start(), nullptr);
    }

    int socket = -1;
    // Optional because the ring mode is known only in the test body.
    std::optional<RingFeeder> feeder;
    RtpAacRunner runner;
};

class RtpAacRunnerRingTest : public RtpAacRunnerTest, public ::testing::WithParamInterface<RingMode> {};

// The small unit takes one packet and the large one three, numbered 0 to 3; the second session
// must go on at 4 although its receiver, SSRC and sample rate are new.
TEST_P(RtpAacRunnerRingTest, SendsAndFragmentsFramesAndNumbersOnAcrossSessions) {
    RingFeeder& feeder = MakeFeeder(GetParam());
    const Bytes small = Nal(0x21, 371);
    const Bytes large = Nal(0x21, 3000);
    {
        UdpReceiver receiver;
        StartSession(receiver, 0xA1, 48000);
        ASSERT_TRUE(feeder.Feed(small, 0));
        ASSERT_TRUE(feeder.Feed(large, 213333));  // 1024 samples at 48000 Hz
        const auto packets = receiver.WaitFor(4);
        ASSERT_EQ(packets.size(), 4u);
        // 371 bytes of payload and 16 of headers.
        EXPECT_EQ(packets[0].size(), 387u);
        // 0x0010 is the 16-bit header length, and 0x0B98 is 371 shifted left by the three index
        // bits.
        EXPECT_EQ(Bytes(packets[0].begin() + 12, packets[0].begin() + 16), (Bytes{0x00, 0x10, 0x0B, 0x98}));
        const Reassembled got = Reassemble(packets, 0);
        EXPECT_EQ(got.units, (std::vector<Bytes>{small, large}));
        // 213333 units of 100 ns at 48000 Hz are 1023.998 ticks, so the sender must round rather
        // than cut off to reach 1024.
        EXPECT_EQ(got.timestamps, (std::vector<uint32_t>{0, 1024}));
        EXPECT_EQ(got.fragmentedUnits, 1u);
        EXPECT_EQ(Ssrc(packets[3]), 0xA1u);
        runner.Stop();
        ASSERT_TRUE(runner.WaitForThread(10000));
        // Setup counts as undone once the thread has ended, which is what allows the second
        // StartSession.
        EXPECT_FALSE(runner.IsSetupDone());
    }
    UdpReceiver receiver;
    StartSession(receiver, 0xB2, 44100);
    ASSERT_TRUE(feeder.Feed(small, 10000000));
    const auto packets = receiver.WaitFor(1);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(Sequence(packets[0]), 4);
    EXPECT_EQ(Ssrc(packets[0]), 0xB2u);
    // 10000000 units of 100 ns are one second, so the timestamp equals the new rate and shows that
    // the 48000 of the first session is gone.
    EXPECT_EQ(Timestamp(packets[0]), 44100u);
}

// The AU-size field has 13 bits and ends at 8191, so 8192 is the smallest unit it cannot express.
TEST_P(RtpAacRunnerRingTest, OversizedFrameIsDroppedAndStreamingGoesOn) {
    RingFeeder& feeder = MakeFeeder(GetParam());
    UdpReceiver receiver;
    StartSession(receiver, 1, 48000);
    ASSERT_TRUE(feeder.Feed(Nal(0x21, 8192), 0));
    ASSERT_TRUE(feeder.Feed(Nal(0x21, 100), 213333));
    const auto packets = receiver.WaitFor(1);
    ASSERT_EQ(packets.size(), 1u);
    // 100 bytes and 16 of headers: the first packet to arrive belongs to the second frame.
    EXPECT_EQ(packets[0].size(), 116u);
    EXPECT_EQ(Sequence(packets[0]), 0) << "the dropped frame used no sequence number";
}

// Units captured before PLAY (the one the sender held when PAUSE came, one
// queued behind it) are not sent after it. A unit stamped up to its encoder's
// priming before the resume is fresh: it goes first, numbered as PLAY
// announced.
TEST_P(RtpAacRunnerRingTest, ResumedStreamSendsNothingCapturedBeforePlay) {
    using std::chrono::milliseconds;
    RingFeeder& feeder = MakeFeeder(GetParam());
    UdpReceiver receiver;
    // Shared with the sender, so the numbers announced on the test's side are the ones the resumed
    // stream has to use.
    const auto timeline = std::make_shared<RtpTimeline>(48000, RtpStartPoint{500, 9000});
    ASSERT_EQ(runner.Setup(ReportingTarget(socket, receiver, timeline), 1, feeder.Ring(), 48000), Success);
    ASSERT_NE(runner.Start(), nullptr);
    // Stamped with the current capture clock, unlike the fixed times of the other tests, because a
    // resume tells old units from fresh ones by their capture time.
    ASSERT_TRUE(feeder.Feed(Nal(0x21, 100), RtcpWallClock::CaptureNow()));
    ASSERT_EQ(receiver.WaitFor(2).size(), 2u);      // the unit and the first report
    std::this_thread::sleep_for(milliseconds(50));  // the runner is waiting for a unit
    runner.Pause();
    ASSERT_TRUE(feeder.Feed(Nal(0x21, 200), RtcpWallClock::CaptureNow()));  // taken and held
    ASSERT_TRUE(feeder.Feed(Nal(0x21, 201), RtcpWallClock::CaptureNow() + 213333));
    EXPECT_EQ(receiver.WaitForQuiet(milliseconds(300)).size(), 2u);
    // Announced before Play, so the numbers are settled before the first resumed packet can leave.
    const RtpStartPoint announced = timeline->Announce();
    runner.Play();
    constexpr int64_t kOneFrame = 213333;  // 1024 samples at 48 kHz, in 100 ns
    // The stamp lies about 21 ms back, so it can fall before the resume; the unit must still be
    // sent, while the two fed during the pause must not.
    ASSERT_TRUE(feeder.Feed(Nal(0x21, 150), RtcpWallClock::CaptureNow() - kOneFrame));

    // Two packets from before the pause, then the fresh unit and its report; the loop below skips
    // the first two.
    const auto all = receiver.WaitFor(4);
    ASSERT_EQ(all.size(), 4u);
    std::vector<Bytes> packets;
    for (auto it = all.begin() + 2; it != all.end(); ++it)
        if (!IsSenderReport(*it)) packets.push_back(*it);
    ASSERT_EQ(packets.size(), 1u) << "one unit after the resume, then its report";
    // The units fed around the pause have 200, 201 and 150 bytes, so the size alone tells which
    // one was sent.
    EXPECT_EQ(packets[0].size(), 12u + 4u + 150u);
    EXPECT_EQ(Sequence(packets[0]), announced.sequenceNumber);
    EXPECT_EQ(Timestamp(packets[0]), announced.timestamp);
}

INSTANTIATE_TEST_SUITE_P(Rings, RtpAacRunnerRingTest, ::testing::Values(RingMode::Pushed, RingMode::Owned),
                         [](const auto& info) { return ToString(info.param); });

struct StreamCase {
    const char* name;
    int sampleRate;
    int channels;
    int64_t bitRate;
};

class RtpAacRunnerStreamTest : public RtpAacRunnerTest, public ::testing::WithParamInterface<StreamCase> {};

// libavcodec's AAC encoder output, sent and reassembled as a client does,
// arrives unchanged with timestamps 1024 apart and decodes.
TEST_P(RtpAacRunnerStreamTest, EncodedStreamArrivesWholeAndDecodes) {
    const StreamCase& c = GetParam();
    // At 48 kHz, 40 frames of 1024 samples are about 0.85 s of sound.
    constexpr int kFrames = 40;
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    ASSERT_NE(aac, nullptr);
    CodecContext encoder(avcodec_alloc_context3(aac));
    encoder->sample_rate = c.sampleRate;
    encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder->bit_rate = c.bitRate;
    // Puts the stream configuration into extradata. The raw units do not carry it, so the decoder
    // below is given a copy.
    encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_channel_layout_default(&encoder->ch_layout, c.channels);
    ASSERT_EQ(avcodec_open2(encoder.get(), aac, nullptr), 0);
    ASSERT_EQ(encoder->frame_size, 1024);

    Frame audio(av_frame_alloc());
    audio->format = AV_SAMPLE_FMT_FLTP;
    audio->nb_samples = 1024;
    audio->sample_rate = c.sampleRate;
    ASSERT_EQ(av_channel_layout_copy(&audio->ch_layout, &encoder->ch_layout), 0);
    ASSERT_EQ(av_frame_get_buffer(audio.get(), 0), 0);
    // The fixed seed gives the same input on each run. Noise compresses badly, which keeps the
    // encoder from producing tiny units.
    std::mt19937 random(9);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<EncodedFrame> encoded;
    for (int i = 0; i < kFrames; ++i) {
        // The encoder may still hold a reference to the last frame's buffer; this makes a new one
        // in that case instead of overwriting samples in use.
        ASSERT_EQ(av_frame_make_writable(audio.get()), 0);
        for (int ch = 0; ch < c.channels; ++ch) {
            auto* samples = reinterpret_cast<float*>(audio->data[ch]);
            for (int s = 0; s < 1024; ++s) {
                // The sample index runs on across frames, so the tone has no jumps at their edges,
                // and each channel gets its own pitch. The peak of 0.3 + 0.5 stays below full
                // scale.
                samples[s] = 0.3f * std::sin(0.05f * static_cast<float>(i * 1024 + s) * (ch + 1)) + noise(random);
            }
        }
        audio->pts = int64_t{i} * 1024;
        ASSERT_TRUE(EncodeInto(encoder.get(), audio.get(), encoded));
    }
    // A null frame drains what the encoder still holds. Its priming can add units, so the count
    // below is a minimum.
    ASSERT_TRUE(EncodeInto(encoder.get(), nullptr, encoded));
    ASSERT_GE(encoded.size(), static_cast<size_t>(kFrames));

    RingFeeder& feeder = MakeFeeder(RingMode::Owned);
    UdpReceiver receiver;
    StartSession(receiver, 0xAAC, static_cast<uint32_t>(c.sampleRate));
    // Sample times as the encoder stage stamps them: 100-ns units, with the
    // encoder's priming delay shifted to start at 0.
    const int64_t first = encoded.front().pts;
    for (const EncodedFrame& frame : encoded) {
        const int64_t samples = frame.pts - first;
        // Half the divisor is added to round to the nearest unit: 1024 samples at 44100 Hz are
        // 232199.55 and become 232200.
        ASSERT_TRUE(feeder.Feed(frame.data, (samples * 10000000 + c.sampleRate / 2) / c.sampleRate));
    }
    // The number of packets depends on how many units were fragmented, so the test waits for
    // silence instead of a count.
    const Reassembled got = Reassemble(receiver.WaitForQuiet(), 0);
    ASSERT_EQ(got.units.size(), encoded.size());
    for (size_t i = 0; i < encoded.size(); ++i) {
        EXPECT_EQ(got.units[i], encoded[i].data) << "AU " << i;
        if (i > 0) {
            // Unsigned subtraction gives the right distance even if the timestamp wraps.
            EXPECT_EQ(got.timestamps[i] - got.timestamps[i - 1], 1024u) << "AU " << i;
        }
    }
    // 576000 bit/s over 1024 samples at 48000 Hz is 1536 bytes per unit on average, against 256
    // for the stereo case.
    if (c.channels == 6) {
        EXPECT_GT(got.fragmentedUnits, 0u) << "six channels at 576 kbit/s exceed one packet";
    }

    const AVCodec* aacDecoder = avcodec_find_decoder(AV_CODEC_ID_AAC);
    CodecContext decoder(avcodec_alloc_context3(aacDecoder));
    // Allocated with libavutil because the codec context frees extradata itself. The zeroed
    // padding is required, as libavcodec may read beyond the data.
    decoder->extradata = static_cast<uint8_t*>(av_mallocz(encoder->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(decoder->extradata, encoder->extradata, encoder->extradata_size);
    decoder->extradata_size = encoder->extradata_size;
    ASSERT_EQ(avcodec_open2(decoder.get(), aacDecoder, nullptr), 0);
    std::vector<Frame> decoded;
    for (const Bytes& unit : got.units) ASSERT_TRUE(DecodeInto(decoder.get(), unit, decoded));
    // The empty unit marks the end of the stream, so frames still held in the decoder come out
    // before they are counted.
    ASSERT_TRUE(DecodeInto(decoder.get(), {}, decoded));
    ASSERT_EQ(decoded.size(), got.units.size());
    EXPECT_EQ(decoded[0]->ch_layout.nb_channels, c.channels);
    EXPECT_EQ(decoded[0]->sample_rate, c.sampleRate);
    EXPECT_EQ(decoded[0]->nb_samples, 1024);
}

INSTANTIATE_TEST_SUITE_P(Streams, RtpAacRunnerStreamTest,
                         ::testing::Values(StreamCase{"Stereo48k", 48000, 2, 96000},
                                           StreamCase{"Mono44k", 44100, 1, 96000},
                                           StreamCase{"SixChannels48k", 48000, 6, 576000}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
