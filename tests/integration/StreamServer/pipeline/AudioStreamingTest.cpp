// The audio pipeline on the test microphone, streaming to a UDP receiver on
// 127.0.0.1 that decodes what arrives.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Native/TestMicrophoneCapture.h"
#include "Platform/Net/Socket.h"
#include "StreamServer/pipeline/AudioStreamer.h"
#include "tests/support/RtpAacReceiver.h"
#include "tests/support/ErrorRecorder.h"
#include "tests/support/MediaPlatformScope.h"
#include "tests/support/ScopedEnv.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the audio streamer against a local receiver, with the test microphone in place of a device.
// A test calls SetupStreamer once, then StartSession and StopSession for each session, and judges
// the packets the receiver gathered in between. Errors the streamer reports go to the recorder,
// which tests read through Errors.
class AudioStreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(receiver.IsOpen());
        ASSERT_TRUE(sender.IsValid());
        streamer.SetErrorCallback(reported.Callback());
    }
    // Runs even when an ASSERT ended the test early, so the runners are finished before the
    // members they use are destroyed. After a test that already stopped its session, this is a
    // second stop.
    void TearDown() override {
        streamer.Stop();
        streamer.WaitForRunners();
    }

    // Sets up on the given test microphone format.
    void SetupStreamer(const char* format) {
        // The scoped variable lives only until this helper returns, so the format is chosen around
        // Setup alone.
        const ScopedEnv microphone("NUV_TEST_MICROPHONE", format);
        ASSERT_EQ(streamer.Setup(&info), Success);
    }
    void StartSession(uint32_t ssrc) {
        // The client comes before Start, so the stream has its socket, destination and SSRC when
        // it begins.
        ASSERT_EQ(streamer.SetClient(sender.Get(), receiver.Address(), ssrc), Success);
        ASSERT_EQ(streamer.Start(), Success);
    }
    // Stop + WaitForRunners; returns how long it took.
    Clock::duration StopSession() {
        // Timing covers both the stop request and the wait for the runners, so a runner slow to
        // notice the stop shows up in the result.
        const auto start = Clock::now();
        streamer.Stop();
        streamer.WaitForRunners();
        return Clock::now() - start;
    }
    std::vector<ErrorCode> Errors() { return reported.All(); }

    // Members are built in this order and destroyed in reverse. The platform and the device switch
    // are therefore in place before the streamer exists, and the socket and the recorder it uses
    // outlive it.
    MediaPlatformScope platform;
    ScopedEnv devices{"NUV_TEST_DEVICES", "1"};
    RtpAacReceiver receiver;
    Socket sender = Socket::Create(SOCK_DGRAM, 0);
    ErrorRecorder reported;
    AudioStreamer streamer;
    // Handed to Setup, then read by the tests for the decoder configuration and the sample rate.
    AudioStreamInfo info{};
};

// channels is the count expected after decoding, which may differ from the microphone's: "44100x4"
// is expected to decode as 2.
struct StreamCase {
    const char* microphone;
    int channels;
};

class AudioStreamingFormatTest : public AudioStreamingTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(AudioStreamingFormatTest, ThreeSecondsOfToneDecodeFromThePackets) {
    SetupStreamer(GetParam().microphone);
    StartSession(0x11223344);
    ASSERT_TRUE(receiver.WaitForFirstPacket(5000));
    // The window starts after a warm-up: what the microphone captured while
    // the encoder started arrives in a burst that belongs to no window.
    receiver.ReceiveFor(500);
    // Packet counts serve as the window's borders: packets from this index up to windowPackets
    // belong to the 3 s.
    const size_t warmUpPackets = receiver.Packets().size();
    receiver.ReceiveFor(3000);
    const size_t windowPackets = receiver.Packets().size();
    EXPECT_LT(StopSession(), std::chrono::milliseconds(1500));
    // Collects datagrams still queued in the socket. They take part in the sequence and timestamp
    // checks but lie outside the window.
    receiver.ReceiveUntilIdle(100);

    const std::vector<RtpAacPacket>& packets = receiver.Packets();
    ASSERT_GT(packets.size(), 2u);
    std::vector<std::vector<uint8_t>> units;
    ASSERT_TRUE(receiver.AccessUnits(&units));
    for (size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].payloadType, 96) << i;
        EXPECT_EQ(packets[i].ssrc, 0x11223344u) << i;
        if (i > 0) {
            // The cast keeps the sum to 16 bits, so 65535 is followed by 0.
            EXPECT_EQ(packets[i].sequenceNumber, static_cast<uint16_t>(packets[i - 1].sequenceNumber + 1)) << i;
        }
    }
    // Timestamps in the sample-rate clock: one access unit is 1024 samples.
    std::vector<uint32_t> unitTimestamps;
    // The marker closes an access unit, so taking marked packets gives one timestamp per unit,
    // however many packets it was split into.
    for (const RtpAacPacket& packet : packets)
        if (packet.marker) unitTimestamps.push_back(packet.timestamp);
    // Unsigned subtraction survives the 32-bit wrap: from 0xFFFFFE00 to 0x00000200 is still 1024.
    for (size_t i = 1; i < unitTimestamps.size(); ++i)
        EXPECT_EQ(unitTimestamps[i] - unitTimestamps[i - 1], 1024u) << "access unit " << i;

    // The access units completed within the 3 s window.
    size_t warmUpUnits = 0;
    size_t windowUnits = 0;
    // Turns packet positions into unit counts. A unit begun during the warm-up but finished inside
    // the window counts for the window.
    for (size_t i = 0; i < windowPackets; ++i)
        (i < warmUpPackets ? warmUpUnits : windowUnits) += packets[i].marker ? 1 : 0;
    // Guards the iterator arithmetic below, which would run past the end if there were more
    // markers than rebuilt units.
    ASSERT_LE(warmUpUnits + windowUnits, units.size());
    units = std::vector<std::vector<uint8_t>>(units.begin() + static_cast<std::ptrdiff_t>(warmUpUnits),
                                              units.begin() + static_cast<std::ptrdiff_t>(warmUpUnits + windowUnits));
    const DecodedAac decoded = RtpAacReceiver::Decode(units, info.audioConfig);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.accessUnits, static_cast<int>(windowUnits));
    EXPECT_EQ(decoded.sampleRate, static_cast<int>(info.sampleRate));
    EXPECT_EQ(decoded.channels, GetParam().channels);
    // At 48000 Hz a unit of 1024 samples lasts about 21.3 ms, so 139 to 142 units pass. The
    // tolerance absorbs units cut by the window's edges.
    EXPECT_NEAR(static_cast<double>(decoded.samplesPerChannel) / decoded.sampleRate, 3.0, 0.05);
    EXPECT_NEAR(decoded.toneHz, TestMicrophoneCapture::kToneHz, 10.0);
    EXPECT_TRUE(Errors().empty());
}

INSTANTIATE_TEST_SUITE_P(TestMicrophone, AudioStreamingFormatTest,
                         ::testing::Values(StreamCase{"48000x2", 2}, StreamCase{"44100x1", 1}, StreamCase{"48000x6", 6},
                                           StreamCase{"44100x4", 2}));

TEST_F(AudioStreamingTest, SecondSessionContinuesTheSequenceNumbersWithItsOwnSsrc) {
    SetupStreamer("48000x2");
    StartSession(1);
    ASSERT_TRUE(receiver.WaitForFirstPacket(5000));
    receiver.ReceiveFor(300);
    StopSession();
    // Drains the first session completely; a late packet would otherwise be taken for the first
    // one of the second session.
    receiver.ReceiveUntilIdle(100);
    // A copy, because the list it comes from is cleared next.
    const RtpAacPacket last = receiver.Packets().back();
    receiver.ClearPackets();

    StartSession(2);
    ASSERT_TRUE(receiver.WaitForFirstPacket(5000));
    receiver.ReceiveFor(300);
    StopSession();
    const RtpAacPacket first = receiver.Packets().front();
    // The sequence runs on across sessions while the SSRC changes: after 500 comes 501, and after
    // 65535 comes 0.
    EXPECT_EQ(first.sequenceNumber, static_cast<uint16_t>(last.sequenceNumber + 1));
    EXPECT_EQ(first.ssrc, 2u);
    std::vector<std::vector<uint8_t>> units;
    ASSERT_TRUE(receiver.AccessUnits(&units));
    EXPECT_TRUE(RtpAacReceiver::Decode(units, info.audioConfig).ok);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(AudioStreamingTest, PausedStreamSendsNothingUntilPlay) {
    SetupStreamer("48000x2");
    StartSession(7);
    ASSERT_TRUE(receiver.WaitForFirstPacket(5000));
    streamer.Pause();
    receiver.ReceiveFor(200);  // frames already on their way
    receiver.ClearPackets();
    // At about 21.3 ms per access unit, a stream that was not paused would deliver some 23 units
    // in this time.
    receiver.ReceiveFor(500);
    EXPECT_TRUE(receiver.Packets().empty());
    streamer.Play();
    // The list is still empty here, so this needs a packet sent after Play, without a new Start.
    EXPECT_TRUE(receiver.WaitForFirstPacket(5000));
    EXPECT_LT(StopSession(), std::chrono::milliseconds(1500));
}

TEST_F(AudioStreamingTest, MicrophoneFailingMidStreamIsReportedOnce) {
    // Set before Setup and held for the whole test, unlike the format, because the failure comes
    // while streaming.
    const ScopedEnv failAfter("NUV_TEST_MICROPHONE_FAIL_AFTER_MS", "500");
    SetupStreamer("48000x2");
    StartSession(9);
    ASSERT_TRUE(receiver.WaitForFirstPacket(5000));
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Errors().empty() && Clock::now() < deadline) receiver.ReceiveFor(50);
    receiver.ReceiveFor(700);  // time for any further report
    // Comparing the whole list checks both the code and that it was reported a single time.
    EXPECT_EQ(Errors(), std::vector<ErrorCode>{MicrophoneError});
    // Stopping must stay as quick after the microphone has failed as in a healthy session.
    EXPECT_LT(StopSession(), std::chrono::milliseconds(1500));
}

}  // namespace
