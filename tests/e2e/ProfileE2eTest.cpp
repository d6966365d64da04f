// Real clients in both RTSP answer profiles: ffmpeg and GStreamer decode both
// tracks. In the standard profile ffmpeg reads the SDP without complaint, and
// a scripted viewer checks what strict clients rely on: the RTP-Info names
// the first packets it then receives (also after a pause), the port pairs, the
// hexadecimal ssrc, audio payload type 97 and the access-unit marker.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/E2eTest.h"
#include "tests/e2e/ProfiledE2eTest.h"
#include "tests/e2e/RealClient.h"
#include "tests/support/RtspTestClient.h"

namespace {

class ProfileE2eTest : public ProfiledE2eTest {};

TEST_P(ProfileE2eTest, FfmpegDecodesBothTracks) {
    if (!ChildProcess::Available("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    OpenAndListen(true, true);
    const RealClient::Played ffmpeg = RealClient::FfmpegFrames("udp", 3);
    ASSERT_TRUE(ffmpeg.run.started);
    EXPECT_FALSE(ffmpeg.run.timedOut);
    EXPECT_EQ(ffmpeg.run.exitCode, 0) << ffmpeg.run.stderrText;
    EXPECT_EQ(RealClient::ErrorLines(ffmpeg.run.stderrText, GetParam() == kExact), std::vector<std::string>{});
    EXPECT_GE(ffmpeg.frames.videoFrames, kMinVideoFramesIn3s);
    EXPECT_GE(ffmpeg.frames.audioFrames, 100);  // 3 s of 1024-sample frames at 48 kHz are 140
}

// A client that asks for TCP first gets it: RTP over the RTSP connection.
TEST_P(ProfileE2eTest, FfmpegPreferringTcpPlaysOverTcp) {
    if (!ChildProcess::Available("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    OpenAndListen(true, true);
    const ChildProcess::Result ffmpeg =
        ChildProcess::Run(RealClient::FfmpegDiscarding({"-rtsp_flags", "prefer_tcp"}, 1), RealClient::kTimeoutMs);
    ASSERT_TRUE(ffmpeg.started);
    EXPECT_FALSE(ffmpeg.timedOut);
    EXPECT_EQ(ffmpeg.exitCode, 0) << ffmpeg.stderrText;
    EXPECT_EQ(ffmpeg.stderrText.find("461 Unsupported Transport"), std::string::npos) << ffmpeg.stderrText;
}

// The pipeline ends (EOS) only once both decoders have put out their buffers.
TEST_P(ProfileE2eTest, GstreamerDecodesBothTracks) {
    if (!ChildProcess::Available("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 not installed";
    OpenAndListen(true, true);
    const ChildProcess::Result gst = ChildProcess::Run(RealClient::Gstreamer("udp", 45, 60), RealClient::kTimeoutMs);
    ASSERT_TRUE(gst.started);
    EXPECT_FALSE(gst.timedOut) << "no 45 decoded video frames and 60 audio frames: " << gst.stderrText;
    EXPECT_EQ(gst.exitCode, 0) << gst.stderrText;
}

// Over IPv6 loopback, media over UDP and over the connection: both clients
// decode both tracks, which reach them only in the client's own family.
TEST_P(ProfileE2eTest, FfmpegAndGstreamerPlayOverIpv6) {
    constexpr const char* kIpv6Url = "rtsp://[::1]:8086/";
    OpenAndListen(true, true);
    for (const char* transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport);
        if (ChildProcess::Available("ffmpeg")) {
            const RealClient::Played ffmpeg = RealClient::FfmpegFrames(transport, 1, kIpv6Url);
            EXPECT_EQ(ffmpeg.run.exitCode, 0) << ffmpeg.run.stderrText;
            EXPECT_GE(ffmpeg.frames.videoFrames, 10);
            EXPECT_GE(ffmpeg.frames.audioFrames, 20);
        }
        if (ChildProcess::Available("gst-launch-1.0")) {
            const ChildProcess::Result gst =
                ChildProcess::Run(RealClient::Gstreamer(transport, 10, 20, kIpv6Url), RealClient::kTimeoutMs);
            EXPECT_FALSE(gst.timedOut) << "no 10 video and 20 audio frames decoded: " << gst.stderrText;
            EXPECT_EQ(gst.exitCode, 0) << gst.stderrText;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProfileE2eTest, ::testing::Values(E2eTest::kExact, E2eTest::kStandard),
                         ProfiledE2eTest::ProfileName);

// One RTP port of the scripted viewer on 127.0.0.1.
class RtpPort {
public:
    struct Packet {
        uint8_t payloadType = 0;
        bool marker = false;
        uint16_t sequenceNumber = 0;
        uint32_t timestamp = 0;
        uint8_t nalType = 0;   // H.264: the payload's first NAL type (28 for FU-A)
        uint8_t fuHeader = 0;  // H.264 FU-A: S, E, R and the NAL type
        uint32_t ssrc = 0;
    };

    RtpPort() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~RtpPort() { ::close(fd); }

    uint16_t Port() const { return port; }

    std::optional<Packet> Next(int timeoutMs) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) <= 0) return std::nullopt;
        uint8_t data[2048];
        const ssize_t size = ::recv(fd, data, sizeof data, 0);
        if (size < 13) return std::nullopt;
        Packet packet;
        packet.payloadType = data[1] & 0x7F;
        packet.marker = (data[1] & 0x80) != 0;
        packet.sequenceNumber = static_cast<uint16_t>(data[2] << 8 | data[3]);
        packet.timestamp = static_cast<uint32_t>(data[4]) << 24 | data[5] << 16 | data[6] << 8 | data[7];
        packet.nalType = data[12] & 0x1F;
        packet.fuHeader = data[13];
        packet.ssrc = static_cast<uint32_t>(data[8]) << 24 | data[9] << 16 | data[10] << 8 | data[11];
        return packet;
    }
    // Reads until nothing has come for quietMs.
    void Drain(int quietMs) {
        while (Next(quietMs)) {
        }
    }

private:
    int fd = -1;
    uint16_t port = 0;
};

struct PlayPoint {
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
};

// seq and rtptime of trackID=<track> in an RTP-Info value.
std::optional<PlayPoint> PointOf(const std::string& rtpInfo, int track) {
    const std::regex entry("trackID=" + std::to_string(track) + ";seq=([0-9]+);rtptime=([0-9]+)");
    std::smatch match;
    if (!std::regex_search(rtpInfo, match, entry)) return std::nullopt;
    return PlayPoint{static_cast<uint16_t>(std::stoul(match[1])), static_cast<uint32_t>(std::stoul(match[2]))};
}

class StandardProfileE2eTest : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        ASSERT_EQ(nuv_stream_server_set_rtsp_profile(kStandard), kSuccess);
    }

    // The first packet of each track after a PLAY is the one its RTP-Info names.
    void ExpectPlayPointsReceived(const RtspAnswer& play) {
        ASSERT_EQ(play.status, 200) << play.text;
        const std::string rtpInfo = play.Header("RTP-Info");
        const std::optional<PlayPoint> audioPoint = PointOf(rtpInfo, 0);
        const std::optional<PlayPoint> videoPoint = PointOf(rtpInfo, 1);
        ASSERT_TRUE(audioPoint && videoPoint) << rtpInfo;
        const auto firstAudio = audio.Next(kSlow.count());
        const auto firstVideo = video.Next(kSlow.count());
        ASSERT_TRUE(firstAudio && firstVideo);
        EXPECT_EQ(firstAudio->sequenceNumber, audioPoint->sequenceNumber);
        EXPECT_EQ(firstAudio->timestamp, audioPoint->timestamp);
        EXPECT_EQ(firstVideo->sequenceNumber, videoPoint->sequenceNumber);
        EXPECT_EQ(firstVideo->timestamp, videoPoint->timestamp);
        EXPECT_EQ(firstAudio->payloadType, 97);
        EXPECT_EQ(firstVideo->payloadType, 96);
        // The session's own SSRCs, as its SETUP answers named them.
        EXPECT_EQ(Hex8(firstAudio->ssrc), audioSsrc);
        EXPECT_EQ(Hex8(firstVideo->ssrc), videoSsrc);
    }

    static std::string Hex8(uint32_t value) {
        char text[9] = {};
        std::snprintf(text, sizeof text, "%08X", value);
        return text;
    }

    std::string audioSsrc;
    std::string videoSsrc;
    RtspTestClient rtsp;
    RtpPort audio;
    RtpPort video;
};

// "server_port=p-q;ssrc=s" of a SETUP answer.
struct ServerPorts {
    int rtp = 0;
    int rtcp = 0;
    std::string ssrc;
};

ServerPorts PortsOf(const RtspAnswer& setup) {
    std::smatch match;
    const std::string transport = setup.Header("Transport");
    if (!std::regex_search(transport, match, std::regex("server_port=([0-9]+)-([0-9]+);ssrc=([^;]*);"))) return {};
    return {std::stoi(match[1]), std::stoi(match[2]), match[3]};
}

TEST_F(StandardProfileE2eTest, RtpInfoNamesTheFirstPacketsAfterPlayAndAfterResume) {
    OpenAndListen(true, true);
    ASSERT_TRUE(rtsp.Connect(8086, 20000));
    const RtspAnswer described = rtsp.Describe();
    EXPECT_NE(described.text.find("Content-Base: rtsp://127.0.0.1:8086/\r\n"), std::string::npos) << described.text;
    const ServerPorts audioPorts = PortsOf(rtsp.Setup(0, audio.Port()));
    const ServerPorts videoPorts = PortsOf(rtsp.Setup(1, video.Port()));
    for (const ServerPorts& ports : {audioPorts, videoPorts}) {
        EXPECT_GT(ports.rtp, 0);
        EXPECT_EQ(ports.rtcp, ports.rtp + 1);
        EXPECT_TRUE(std::regex_match(ports.ssrc, std::regex("[0-9A-F]{8}"))) << ports.ssrc;
    }
    EXPECT_TRUE(audioPorts.rtp > videoPorts.rtcp || videoPorts.rtp > audioPorts.rtcp) << "pairs overlap";
    audioSsrc = audioPorts.ssrc;
    videoSsrc = videoPorts.ssrc;

    ExpectPlayPointsReceived(rtsp.Play());
    // SPS and PPS packets do not end the access unit; its last slice packet
    // does; no FU-A carries a whole NAL unit (start and end set).
    bool sawParameterSet = false;
    bool sawMarker = false;
    for (int i = 0; i < 200 && !(sawParameterSet && sawMarker); ++i) {
        const auto packet = video.Next(kSlow.count());
        ASSERT_TRUE(packet);
        if (packet->nalType == 7 || packet->nalType == 8) {
            sawParameterSet = true;
            EXPECT_FALSE(packet->marker) << "NAL type " << int{packet->nalType};
        }
        if (packet->nalType == 28) {
            EXPECT_NE(packet->fuHeader & 0xC0, 0xC0) << "FU-A with start and end";
        }
        sawMarker = sawMarker || packet->marker;
    }
    EXPECT_TRUE(sawParameterSet && sawMarker);

    EXPECT_EQ(rtsp.Pause().status, 200);
    // Packets sent before the streamers took the pause may still be on their way.
    audio.Drain(700);
    video.Drain(700);
    ExpectPlayPointsReceived(rtsp.Play());
    EXPECT_EQ(rtsp.Teardown().status, 200);
}

}  // namespace
