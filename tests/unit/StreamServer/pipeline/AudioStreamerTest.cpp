#include "StreamServer/pipeline/AudioStreamer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "StreamCommon/MfUtils.h"
#include "tests/support/MediaPlatformScope.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TestLog.h"

namespace {

class AudioStreamerTest : public ::testing::Test {
protected:
    MediaPlatformScope platform;
};

TEST_F(AudioStreamerTest, OperationsBeforeSetupAreRefusedAndLogged) {
    AudioStreamer streamer;
    const LogSince log;
    EXPECT_EQ(streamer.Start(), AudioStreamerError);
    streamer.Play();
    streamer.Pause();
    streamer.Stop();
    streamer.WaitForRunners();  // nothing was started: returns at once
    EXPECT_EQ(streamer.SetClient(INVALID_SOCKET, sockaddr_in{}, 1), RtpAudioError);
    const std::string text = log.Text();
    EXPECT_NE(text.find("[AudioStreamer::Start@"), std::string::npos);
    EXPECT_NE(text.find("AudioStreamer not initialized"), std::string::npos);
    for (const char* function : {"[AudioStreamer::Play@", "[AudioStreamer::Pause@", "[AudioStreamer::Stop@"}) {
        const size_t at = text.find(function);
        ASSERT_NE(at, std::string::npos) << function;
        EXPECT_EQ(text.compare(text.find(']', at) + 2, 32, "AudioStreamer is not initialized"), 0) << function;
    }
}

TEST_F(AudioStreamerTest, SetupWithoutRecordIsInvalid) {
    const ScopedEnv devices("NUV_TEST_DEVICES", "1");
    AudioStreamer streamer;
    EXPECT_EQ(streamer.Setup(nullptr), InvalidParameter);
    EXPECT_EQ(streamer.Start(), AudioStreamerError);
}

TEST_F(AudioStreamerTest, NoMicrophoneFailsSetupWithTheMicrophoneCode) {
    const ScopedEnv devices("NUV_TEST_DEVICES", std::nullopt);
    if (ComPtr<IMFActivate>::Attach(MfUtils::GetSourceDevice(SourceDeviceType::Audio, 0)))
        GTEST_SKIP() << "this machine has an audio capture device";
    AudioStreamer streamer;
    AudioStreamInfo info{};
    const LogSince log;
    EXPECT_EQ(streamer.Setup(&info), MicrophoneError);
    EXPECT_NE(log.Text().find("Failed to setup microphone"), std::string::npos);
    EXPECT_EQ(info.sampleRate, 0u);
    EXPECT_EQ(streamer.Start(), AudioStreamerError);
}

struct RecordCase {
    const char* microphone;
    uint32_t sampleRate;
    uint16_t audioConfig;
};

class AudioStreamerRecordTest : public AudioStreamerTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(AudioStreamerRecordTest, SetupFillsRateAndAacConfigOfTheMicrophone) {
    const ScopedEnv devices("NUV_TEST_DEVICES", "1");
    const ScopedEnv format("NUV_TEST_MICROPHONE", GetParam().microphone);
    AudioStreamer streamer;
    AudioStreamInfo info{};
    ASSERT_EQ(streamer.Setup(&info), Success);
    EXPECT_EQ(info.sampleRate, GetParam().sampleRate);
    EXPECT_EQ(info.audioConfig, GetParam().audioConfig) << std::hex << info.audioConfig;
}

INSTANTIATE_TEST_SUITE_P(TestMicrophone, AudioStreamerRecordTest,
                         ::testing::Values(RecordCase{"44100x2", 44100, 0x1210}, RecordCase{"48000x1", 48000, 0x1188},
                                           RecordCase{"48000x6", 48000, 0x11B0}, RecordCase{"48000x2", 48000, 0x1190},
                                           RecordCase{"16000x1", 44100, 0x1208}, RecordCase{"44100x8", 44100, 0x1230},
                                           RecordCase{"48000x4", 48000, 0x1190}));

TEST_F(AudioStreamerTest, SecondSetupLeavesItsRecordUntouched) {
    const ScopedEnv devices("NUV_TEST_DEVICES", "1");
    AudioStreamer streamer;
    AudioStreamInfo first{};
    ASSERT_EQ(streamer.Setup(&first), Success);
    AudioStreamInfo second{};
    const LogSince log;
    EXPECT_EQ(streamer.Setup(&second), Success);
    EXPECT_EQ(second.ssrc, 0u);
    EXPECT_EQ(second.sampleRate, 0u);
    EXPECT_EQ(second.audioConfig, 0u);
    EXPECT_NE(log.Text().find("AudioStreamer already setup"), std::string::npos);
}

TEST_F(AudioStreamerTest, EachStreamerDrawsItsOwnSsrc) {
    const ScopedEnv devices("NUV_TEST_DEVICES", "1");
    AudioStreamer a;
    AudioStreamer b;
    AudioStreamInfo infoA{};
    AudioStreamInfo infoB{};
    ASSERT_EQ(a.Setup(&infoA), Success);
    ASSERT_EQ(b.Setup(&infoB), Success);
    // Equal draws are a one-in-four-billion event.
    EXPECT_NE(infoA.ssrc, infoB.ssrc);
}

}  // namespace
