// A viewer that sets up one track of the two (RFC 2326 lets a client take a
// subset of an aggregate, and video-only clients do): in the standard profile
// it plays and receives that track alone, its RTP, sender reports and BYE,
// while the other track's pipeline does not run; the exact profile keeps its
// 455. ffprobe, told to take one media type, decodes it over TCP and UDP.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/E2eTest.h"
#include "tests/e2e/InterleavedViewer.h"
#include "tests/e2e/RealClient.h"
#include "tests/e2e/UdpPortPair.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kBase = RealClient::kUrl;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kMinVideoFrames = 60;  // of 90 in 3 s: the sanitizers slow the pipeline on two cores
#else
constexpr int kMinVideoFrames = 75;
#endif

uint32_t Get32(const uint8_t* in) { return static_cast<uint32_t>(in[0]) << 24 | in[1] << 16 | in[2] << 8 | in[3]; }

// What arrived on one RTP or RTCP path (an interleaved channel or a UDP port).
struct Received {
    int rtp = 0;
    std::set<int> payloadTypes;
    std::set<uint32_t> ssrcs;  // of RTP packets and of the reports' senders
    int senderReports = 0;
    int goodbyes = 0;
    int other = 0;  // neither RTP nor RTCP
};

void Note(const uint8_t* data, size_t size, Received& into) {
    if (size < 8 || (data[0] & 0xC0) != 0x80) {
        ++into.other;
        return;
    }
    const uint8_t type = data[1];
    if (type >= 200 && type <= 204) {
        into.senderReports += type == 200;
        into.ssrcs.insert(Get32(data + 4));
        // A compound packet: a BYE may follow the first packet.
        for (size_t at = 0; at + 4 <= size; at += (static_cast<size_t>(data[at + 2] << 8 | data[at + 3]) + 1) * 4) {
            into.goodbyes += data[at + 1] == 203;
        }
        return;
    }
    if (size < 12) {
        ++into.other;
        return;
    }
    ++into.rtp;
    into.payloadTypes.insert(type & 0x7F);
    into.ssrcs.insert(Get32(data + 8));
}

// The names of this process's threads: the server runs in it.
std::multiset<std::string> ThreadNames() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.insert(name);
    }
    return names;
}

// The threads of each track's pipeline (camera, encoder, sender).
const std::vector<std::string> kVideoThreads = {"nuv-camera", "nuv-h264enc", "nuv-rtp-video"};
const std::vector<std::string> kAudioThreads = {"nuv-mic", "nuv-aacenc", "nuv-rtp-audio"};

uint32_t AnsweredSsrc(const std::string& answer) {
    std::smatch match;
    return std::regex_search(answer, match, std::regex(";ssrc=([0-9A-F]{8});")) ? std::stoul(match[1], nullptr, 16) : 0;
}

// One RTSP connection that asks one request at a time, keeps its session and
// sorts the interleaved frames by channel.
class Viewer {
public:
    bool Connect() { return connection.Connect(); }
    // Sends a request and reads (frames included) until its answer came; empty on time-out.
    std::string Ask(const std::string& method, const std::string& url, const std::string& headers = "") {
        const int cseq = ++lastCseq;
        connection.Send(InterleavedViewer::Request(method, url, cseq, headers + session));
        connection.Read(Clock::now() + 10s, [&] { return connection.Answer(cseq).has_value(); });
        const std::string answer = connection.Answer(cseq).value_or("");
        const size_t at = answer.find("Session: ");
        if (session.empty() && at != std::string::npos) {
            session = "Session: " + answer.substr(at + 9, answer.find_first_of(";\r", at + 9) - at - 9) + "\r\n";
        }
        return answer;
    }
    void Read(
        Clock::time_point until, const std::function<bool()>& done = [] { return false; }) {
        connection.Read(until, done);
    }

    std::map<int, Received> channels;

private:
    InterleavedViewer connection{
        [this](uint8_t channel, const uint8_t* data, size_t size) { Note(data, size, channels[channel]); }};
    int lastCseq = 0;
    std::string session;
};

// What a viewer's port pair receives until `until`.
void Read(const UdpPortPair& ports, Clock::time_point until, Received& onRtp, Received& onRtcp) {
    uint8_t buffer[2048];
    while (Clock::now() < until) {
        pollfd fds[2] = {{ports.rtp, POLLIN, 0}, {ports.rtcp, POLLIN, 0}};
        if (::poll(fds, 2, 20) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) Note(buffer, static_cast<size_t>(n), i == 0 ? onRtp : onRtcp);
        }
    }
}

class OneTrackE2eTest : public E2eTest {
protected:
    void Open(int32_t profile) {
        ASSERT_EQ(nuv_stream_server_set_rtsp_profile(profile), kSuccess);
        OpenAndListen(true, true);
        ASSERT_TRUE(viewer.Connect());
    }
    // The status walked to Streaming through one Connected.
    void ExpectStreamingOnce() {
        ASSERT_TRUE(recorder.WaitForState(StatusRecorder::kStreaming, kSlow)) << Changes();
        EXPECT_EQ(recorder.Count(StatusRecorder::kConnected), 1) << Changes();
        std::vector<char> ip(32);
        nuv_stream_server_get_connected_device_ip(ip.data(), static_cast<int32_t>(ip.size()));
        EXPECT_STREQ(ip.data(), "127.0.0.1");
    }
    // While streaming: the played track's pipeline runs, the other's does not.
    static void ExpectPipelines(const std::vector<std::string>& running, const std::vector<std::string>& idle) {
        const std::multiset<std::string> names = ThreadNames();
        for (const std::string& name : running) EXPECT_EQ(names.count(name), 1u) << name;
        for (const std::string& name : idle) EXPECT_EQ(names.count(name), 0u) << name;
    }

    Viewer viewer;
};

// The client of video-only viewers such as yellowstone: one TCP track on
// channels 0-1, nothing else set up.
TEST_F(OneTrackE2eTest, VideoOverTcpAloneIsStreamedOnItsChannels) {
    Open(kStandard);
    const std::string setup = viewer.Ask("SETUP", kBase + "trackID=1", "Transport: RTP/AVP/TCP;interleaved=0-1\r\n");
    ASSERT_NE(setup.find("RTSP/1.0 200 OK"), std::string::npos) << setup;
    const uint32_t ssrc = AnsweredSsrc(setup);
    const std::string play = viewer.Ask("PLAY", kBase);
    ASSERT_NE(play.find("RTSP/1.0 200 OK"), std::string::npos) << play;
    EXPECT_NE(play.find("RTP-Info: url=" + kBase + "trackID=1;seq="), std::string::npos) << play;
    EXPECT_EQ(play.find("trackID=0"), std::string::npos) << play;
    ExpectStreamingOnce();
    viewer.Read(Clock::now() + 2500ms);
    ExpectPipelines(kVideoThreads, kAudioThreads);
    EXPECT_EQ(ThreadNames().count("nuv-rtp-tcp"), 1u) << "the connection's media writer";
    ASSERT_NE(viewer.Ask("TEARDOWN", kBase).find("200 OK"), std::string::npos);
    viewer.Read(Clock::now() + 1s, [&] { return viewer.channels[1].goodbyes > 0; });

    std::set<int> used;
    for (const auto& [channel, received] : viewer.channels) used.insert(channel);
    EXPECT_EQ(used, (std::set<int>{0, 1})) << "frames on other channels";
    const Received& rtp = viewer.channels[0];
    const Received& rtcp = viewer.channels[1];
    EXPECT_GE(rtp.rtp, kMinVideoFrames * 2 / 3);  // 2.5 s at 30 fps, one packet a frame at least
    EXPECT_EQ(rtp.payloadTypes, std::set<int>{96});
    EXPECT_EQ(rtp.ssrcs, std::set<uint32_t>{ssrc});
    EXPECT_GE(rtcp.senderReports, 1);
    EXPECT_EQ(rtcp.goodbyes, 1);
    EXPECT_EQ(rtcp.ssrcs, std::set<uint32_t>{ssrc});
    EXPECT_EQ(rtp.other + rtcp.other + rtcp.rtp + rtp.senderReports, 0);
}

TEST_F(OneTrackE2eTest, AudioOverUdpAloneIsStreamedToItsPorts) {
    const UdpPortPair ports(44000);
    ASSERT_NE(ports.port, 0);
    Open(kStandard);
    const std::string setup = viewer.Ask("SETUP", kBase + "trackID=0",
                                         "Transport: RTP/AVP;unicast;client_port=" + std::to_string(ports.port) + "-" +
                                             std::to_string(ports.port + 1) + "\r\n");
    ASSERT_NE(setup.find("RTSP/1.0 200 OK"), std::string::npos) << setup;
    const uint32_t ssrc = AnsweredSsrc(setup);
    const std::string play = viewer.Ask("PLAY", kBase);
    ASSERT_NE(play.find("RTSP/1.0 200 OK"), std::string::npos) << play;
    EXPECT_NE(play.find("RTP-Info: url=" + kBase + "trackID=0;seq="), std::string::npos) << play;
    EXPECT_EQ(play.find("trackID=1"), std::string::npos) << play;
    ExpectStreamingOnce();
    Received rtp;
    Received rtcp;
    Read(ports, Clock::now() + 2500ms, rtp, rtcp);
    ExpectPipelines(kAudioThreads, kVideoThreads);
    ASSERT_NE(viewer.Ask("TEARDOWN", kBase).find("200 OK"), std::string::npos);
    Read(ports, Clock::now() + 1s, rtp, rtcp);

    EXPECT_TRUE(viewer.channels.empty()) << "interleaved frames for a UDP session";
    EXPECT_GE(rtp.rtp, 40);  // 2.5 s of 1024-sample AAC frames at 48 kHz is 117
    EXPECT_EQ(rtp.payloadTypes, std::set<int>{97});
    EXPECT_EQ(rtp.ssrcs, std::set<uint32_t>{ssrc});
    EXPECT_GE(rtcp.senderReports, 1);
    EXPECT_EQ(rtcp.goodbyes, 1);
    EXPECT_EQ(rtcp.ssrcs, std::set<uint32_t>{ssrc});
}

// The exact profile's answers stay as they were: PLAY needs both tracks.
TEST_F(OneTrackE2eTest, ExactProfileRefusesToPlayOneTrack) {
    Open(kExact);
    ASSERT_NE(viewer.Ask("SETUP", kBase + "trackID=1", "Transport: RTP/AVP/TCP;interleaved=0-1\r\n").find("200 OK"),
              std::string::npos);
    EXPECT_EQ(viewer.Ask("PLAY", kBase),
              "RTSP/1.0 455 Method Not Valid in This State\r\nServer: NUV RTSP SERVER\r\nCSeq: 2\r\n\r\n");
    viewer.Read(Clock::now() + 500ms);
    EXPECT_TRUE(viewer.channels.empty());
    EXPECT_EQ(recorder.Count(StatusRecorder::kConnected), 0) << Changes();
}

struct ProbeCase {
    const char* name;
    const char* transport;
    const char* mediaType;
    int minFrames;
};

class OneTrackProbeE2eTest : public E2eTest, public ::testing::WithParamInterface<ProbeCase> {};

// ffprobe sets up only the media type it is allowed and decodes it; its
// output lists that stream alone.
TEST_P(OneTrackProbeE2eTest, FfprobeDecodesTheOneTrackItSetUp) {
    if (!ChildProcess::Available("ffprobe")) GTEST_SKIP() << "ffprobe not installed";
    const ProbeCase& c = GetParam();
    ASSERT_EQ(nuv_stream_server_set_rtsp_profile(kStandard), kSuccess);
    OpenAndListen(true, true);
    const std::string output =
        (std::filesystem::temp_directory_path() / ("nuv-e2e-one-track-" + std::to_string(::getpid()) + ".csv"))
            .string();
    const ChildProcess::Result probe =
        ChildProcess::Run({"ffprobe", "-v", "error", "-rtsp_transport", c.transport, "-allowed_media_types",
                           c.mediaType, "-count_frames", "-read_intervals", "%+3", "-show_entries",
                           "stream=codec_type,nb_read_frames", "-of", "csv=p=0", "-o", output, kBase},
                          RealClient::kTimeoutMs);
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, 0) << probe.stderrText;
    std::vector<std::string> lines;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::filesystem::remove(output);
    ASSERT_EQ(lines.size(), 1u) << "one stream";
    EXPECT_EQ(lines[0].substr(0, lines[0].find(',')), c.mediaType);
    EXPECT_GE(std::stoi(lines[0].substr(lines[0].find(',') + 1)), c.minFrames) << lines[0];
    EXPECT_EQ(recorder.Count(StatusRecorder::kConnected), 1) << Changes();
}

INSTANTIATE_TEST_SUITE_P(Clients, OneTrackProbeE2eTest,
                         ::testing::Values(ProbeCase{"VideoOverTcp", "tcp", "video", kMinVideoFrames},
                                           // 3 s of 1024-sample frames at 48 kHz is 140
                                           ProbeCase{"AudioOverUdp", "udp", "audio", 130}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that streams one medium describes only it in the standard
// profile, so ffmpeg, which waits for every described track, ends after its
// second and has decoded that one stream.
struct OneMediumCase {
    const char* name;
    bool video;
    bool audio;
    const char* mediaType;
    int minFrames;
};

class OneMediumServerE2eTest : public E2eTest, public ::testing::WithParamInterface<OneMediumCase> {};

TEST_P(OneMediumServerE2eTest, FfmpegEndsWithTheStreamedTrackAlone) {
    if (!ChildProcess::Available("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    const OneMediumCase& c = GetParam();
    ASSERT_EQ(nuv_stream_server_set_rtsp_profile(kStandard), kSuccess);
    OpenAndListen(c.video, c.audio);
    const RealClient::Played played = RealClient::FfmpegFrames("tcp", 1);
    ASSERT_TRUE(played.run.started);
    EXPECT_FALSE(played.run.timedOut) << "ffmpeg waited for a track that is not streamed";
    EXPECT_EQ(played.run.exitCode, 0) << played.run.stderrText;
    ASSERT_EQ(played.frames.streams.size(), 1u) << "one stream";
    EXPECT_EQ(played.frames.streams[0].first, c.mediaType);
    EXPECT_GE(played.frames.streams[0].second, c.minFrames);
    EXPECT_EQ(recorder.Count(StatusRecorder::kConnected), 1) << Changes();
}

INSTANTIATE_TEST_SUITE_P(Servers, OneMediumServerE2eTest,
                         ::testing::Values(OneMediumCase{"VideoOnly", true, false, "video", kMinVideoFrames / 3},
                                           // 1 s of 1024-sample frames at 48 kHz is 47
                                           OneMediumCase{"AudioOnly", false, true, "audio", 40}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
