// The H.264 sender over a real UDP socket on 127.0.0.1, fed from a ring.
#include "StreamServer/rtp/RtpH264Runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <random>

#include "StreamServer/rtcp/RtcpWallClock.h"
#include "StreamServer/rtp/RtpH264Packetizer.h"
#include "tests/integration/StreamServer/rtp/RtpTestCodec.h"
#include "tests/integration/StreamServer/rtp/RtpTestPeer.h"
#include "tests/unit/StreamServer/rtp/RtpTestFrames.h"

namespace {

using namespace rtptest;

// The frame of SPS (20 bytes), PPS (4) and IDR slice (5000): six packets.
const Bytes kFrame = Concat({kStart4, Nal(0x67, 20), kStart4, Nal(0x68, 4), kStart3, Nal(0x65, 5000)});

class RtpH264RunnerTest : public ::testing::TestWithParam<RingMode> {
protected:
    void SetUp() override { socket = ::socket(AF_INET, SOCK_DGRAM, 0); }
    void TearDown() override {
        runner.Stop();
        EXPECT_TRUE(runner.WaitForThread(10000));
        ::close(socket);
    }

    // Setup + Start towards receiver with ssrc.
    void StartSession(UdpReceiver& receiver, uint32_t ssrc) {
        ASSERT_EQ(runner.Setup(socket, receiver.Address(), ssrc, feeder.Ring()), Success);
        ASSERT_NE(runner.Start(), nullptr);
    }
    void EndSession() {
        runner.Stop();
        ASSERT_TRUE(runner.WaitForThread(10000));
        EXPECT_FALSE(runner.IsSetupDone()) << "the next session must be able to set up";
    }

    int socket = -1;
    RingFeeder feeder{GetParam(), 2};
    RtpH264Runner runner;
};

// What the packetizer makes of kFrame, numbered from `sequence`.
std::vector<Bytes> Expected(uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
    RtpH264Packetizer packetizer;
    packetizer.SetFrame(kFrame.data(), static_cast<uint32_t>(kFrame.size()));
    RtpHeader header;
    header.timestamp = timestamp;
    header.ssrc = ssrc;
    std::vector<Bytes> packets;
    Bytes buffer(RtpH264Packetizer::kPacketBufferSize);
    while (const uint32_t size = packetizer.NextPacket(header, sequence, buffer.data())) {
        packets.emplace_back(buffer.begin(), buffer.begin() + size);
    }
    return packets;
}

size_t PacketCount(const Bytes& frame) {
    RtpH264Packetizer packetizer;
    packetizer.SetFrame(frame.data(), static_cast<uint32_t>(frame.size()));
    RtpHeader header;
    uint16_t sequence = 0;
    Bytes buffer(RtpH264Packetizer::kPacketBufferSize);
    size_t count = 0;
    while (packetizer.NextPacket(header, sequence, buffer.data()) != 0) ++count;
    return count;
}

TEST_P(RtpH264RunnerTest, SendsFramesAndNumbersOnAcrossSessions) {
    {
        UdpReceiver receiver;
        StartSession(receiver, 0x1111);
        ASSERT_TRUE(feeder.Feed(kFrame, 10010000));
        ASSERT_TRUE(feeder.Feed(kFrame, 10019999));
        const auto packets = receiver.WaitFor(12);
        ASSERT_EQ(packets.size(), 12u);
        // The 90 kHz clock at full precision: 0.9999 ms later is 90 ticks later.
        auto expected = Expected(0, 90090, 0x1111);
        const auto second = Expected(6, 90180, 0x1111);
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(packets, expected);
        EndSession();
    }
    UdpReceiver receiver;  // the client comes back on another port
    StartSession(receiver, 0x2222);
    ASSERT_TRUE(feeder.Feed(kFrame, 20000000));
    const auto packets = receiver.WaitFor(6);
    ASSERT_EQ(packets.size(), 6u);
    EXPECT_EQ(packets, Expected(12, 180000, 0x2222));
    EXPECT_EQ(runner.GetSequenceNumber(), 18);
}

// A frame the sender held when PAUSE came is not sent after PLAY, nor is a
// frame before the first key frame (it may refer to what was dropped): the
// resumed stream starts with SPS, PPS and IDR, numbered as PLAY announced,
// and a sender report maps that numbering right after it.
TEST_P(RtpH264RunnerTest, ResumedStreamStartsAtAFreshKeyFrameAsAnnounced) {
    using std::chrono::milliseconds;
    UdpReceiver receiver;
    const auto timeline = std::make_shared<RtpTimeline>(RtpH264Runner::kClockRate, RtpStartPoint{1000, 50000});
    std::atomic<int> keyFrameRequests{0};
    runner.SetKeyFrameRequest([&keyFrameRequests] { ++keyFrameRequests; });
    ASSERT_EQ(runner.Setup(ReportingTarget(socket, receiver, timeline), 7, feeder.Ring()), Success);
    ASSERT_NE(runner.Start(), nullptr);
    ASSERT_TRUE(feeder.Feed(kFrame, RtcpWallClock::CaptureNow()));
    ASSERT_EQ(receiver.WaitFor(7).size(), 7u);      // six packets and the first report
    std::this_thread::sleep_for(milliseconds(50));  // the runner is waiting for a frame
    runner.Pause();
    ASSERT_TRUE(feeder.Feed(kFrame, RtcpWallClock::CaptureNow()));  // taken and held while paused
    EXPECT_EQ(receiver.WaitForQuiet(milliseconds(300)).size(), 7u);
    const RtpStartPoint announced = timeline->Announce();  // as the answer to PLAY does
    runner.Play();
    EXPECT_EQ(keyFrameRequests, 1) << "the encoder is asked for a key frame at the resume";
    const Bytes predicted = Concat({kStart4, Nal(0x41, 300)});
    ASSERT_TRUE(feeder.Feed(predicted, RtcpWallClock::CaptureNow()));
    const int64_t captured = RtcpWallClock::CaptureNow();
    ASSERT_TRUE(feeder.Feed(kFrame, captured));

    const auto all = receiver.WaitFor(14);
    ASSERT_EQ(all.size(), 14u);
    std::vector<Bytes> packets, reports;
    for (auto it = all.begin() + 7; it != all.end(); ++it) (IsSenderReport(*it) ? reports : packets).push_back(*it);
    EXPECT_EQ(packets, Expected(announced.sequenceNumber, announced.timestamp, 7));
    EXPECT_GE(keyFrameRequests, 2) << "a dropped frame asks again";
    ASSERT_EQ(reports.size(), 1u);
    // The report's instant lies between the frame's capture and now; its RTP
    // time must follow from the frame's on the same numbering.
    const auto reportTicks = static_cast<int32_t>(ReportRtpTime(reports[0]) - announced.timestamp);
    const int64_t elapsed = RtcpWallClock::CaptureNow() - captured;
    EXPECT_GE(reportTicks, 0);
    EXPECT_LE(reportTicks, static_cast<int64_t>(RtpTrackClock::Scale(elapsed, RtpH264Runner::kClockRate)) + 1);
}

// An x264 stream whose frames need FU-A, sent and reassembled as a client
// does, decodes to the same pictures as the encoder's own output.
TEST_P(RtpH264RunnerTest, ReassembledStreamDecodesLikeTheOriginal) {
    constexpr int kWidth = 320, kHeight = 240, kFrames = 20;
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    ASSERT_NE(x264, nullptr);
    CodecContext encoder(avcodec_alloc_context3(x264));
    encoder->width = kWidth;
    encoder->height = kHeight;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = {1, 30};
    encoder->gop_size = 10;
    encoder->max_b_frames = 0;
    encoder->bit_rate = 3000000;
    av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
    av_opt_set(encoder->priv_data, "tune", "zerolatency", 0);
    av_opt_set(encoder->priv_data, "profile", "baseline", 0);
    av_opt_set(encoder->priv_data, "x264-params", "threads=1:sliced-threads=0", 0);
    ASSERT_EQ(avcodec_open2(encoder.get(), x264, nullptr), 0);

    Frame picture(av_frame_alloc());
    picture->format = AV_PIX_FMT_YUV420P;
    picture->width = kWidth;
    picture->height = kHeight;
    ASSERT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
    std::mt19937 random(4);
    std::vector<EncodedFrame> encoded;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(av_frame_make_writable(picture.get()), 0);
        for (int plane = 0; plane < 3; ++plane) {
            const int rows = plane == 0 ? kHeight : kHeight / 2;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < picture->linesize[plane]; ++x) {
                    picture->data[plane][y * picture->linesize[plane] + x] =
                        static_cast<uint8_t>((x + y + 3 * i) % 200 + random() % 50);
                }
            }
        }
        picture->pts = i;
        ASSERT_TRUE(EncodeInto(encoder.get(), picture.get(), encoded));
    }
    ASSERT_TRUE(EncodeInto(encoder.get(), nullptr, encoded));
    ASSERT_EQ(encoded.size(), static_cast<size_t>(kFrames));

    UdpReceiver receiver;
    StartSession(receiver, 0xCAFE);
    // One frame in flight at a time, so a loaded machine's receive buffer
    // does not overflow (loopback drops what does not fit).
    size_t expectedPackets = 0;
    for (const EncodedFrame& frame : encoded) {
        ASSERT_TRUE(feeder.Feed(frame.data, frame.pts * 333333 + 1000000));
        expectedPackets += PacketCount(frame.data);
        ASSERT_EQ(receiver.WaitFor(expectedPackets).size(), expectedPackets);
    }
    const auto packets = receiver.WaitForQuiet();

    // Reassemble access units by timestamp, as a depacketizer does.
    std::map<uint32_t, Bytes> units;
    size_t fragments = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Bytes& p = packets[i];
        ASSERT_EQ(Sequence(p), static_cast<uint16_t>(i));
        ASSERT_EQ(Ssrc(p), 0xCAFEu);
        Bytes& unit = units[Timestamp(p)];
        const uint8_t type = p[12] & 0x1F;
        if (type == 28) {
            ++fragments;
            if (p[13] & 0x80) {
                unit.insert(unit.end(), kStart4.begin(), kStart4.end());
                unit.push_back(static_cast<uint8_t>((p[12] & 0xE0) | (p[13] & 0x1F)));
            }
            unit.insert(unit.end(), p.begin() + 14, p.end());
        } else {
            unit.insert(unit.end(), kStart4.begin(), kStart4.end());
            unit.insert(unit.end(), p.begin() + 12, p.end());
        }
    }
    EXPECT_GT(fragments, 0u) << "the test stream should need FU-A";
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));

    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    CodecContext fromRtp(avcodec_alloc_context3(h264));
    CodecContext direct(avcodec_alloc_context3(h264));
    ASSERT_EQ(avcodec_open2(fromRtp.get(), h264, nullptr), 0);
    ASSERT_EQ(avcodec_open2(direct.get(), h264, nullptr), 0);
    std::vector<Frame> rtpPictures, directPictures;
    for (const auto& [timestamp, unit] : units) ASSERT_TRUE(DecodeInto(fromRtp.get(), unit, rtpPictures));
    for (const EncodedFrame& frame : encoded) ASSERT_TRUE(DecodeInto(direct.get(), frame.data, directPictures));
    ASSERT_TRUE(DecodeInto(fromRtp.get(), {}, rtpPictures));
    ASSERT_TRUE(DecodeInto(direct.get(), {}, directPictures));
    ASSERT_EQ(rtpPictures.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(directPictures.size(), rtpPictures.size());
    for (size_t i = 0; i < rtpPictures.size(); ++i) {
        const AVFrame* a = rtpPictures[i].get();
        const AVFrame* b = directPictures[i].get();
        ASSERT_EQ(a->width, kWidth);
        ASSERT_EQ(a->height, kHeight);
        for (int y = 0; y < kHeight; ++y) {
            ASSERT_EQ(std::memcmp(a->data[0] + y * a->linesize[0], b->data[0] + y * b->linesize[0], kWidth), 0)
                << "picture " << i << " row " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rings, RtpH264RunnerTest, ::testing::Values(RingMode::Pushed, RingMode::Owned),
                         [](const auto& info) { return ToString(info.param); });

}  // namespace
