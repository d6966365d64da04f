// RTCP end to end: a scripted viewer receives the sender reports of both
// tracks (from the ports each profile names, with one CNAME) and their BYE,
// and the reports of the two tracks map the capture clock to the wall clock
// alike; ffmpeg and GStreamer receive them too, as the round-trip times their
// receiver reports let the server log show.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/E2eTest.h"
#include "tests/e2e/ProfiledE2eTest.h"
#include "tests/e2e/RealClient.h"
#include "tests/e2e/UdpPortPair.h"
#include "tests/support/RtspTestClient.h"
#include "tests/support/ScopedEnv.h"

namespace {

uint32_t Get32(const uint8_t* in) { return static_cast<uint32_t>(in[0]) << 24 | in[1] << 16 | in[2] << 8 | in[3]; }

struct Report {
    uint8_t type = 0;  // of the compound's first packet: 200 SR, 201 RR
    bool bye = false;
    uint32_t ssrc = 0;
    uint64_t ntp = 0;
    uint32_t rtp = 0;
    std::string cname;
    uint16_t fromPort = 0;
};

Report ParseCompound(const uint8_t* data, size_t size) {
    Report report;
    for (size_t at = 0; at + 4 <= size;) {
        const uint8_t type = data[at + 1];
        const size_t length = (static_cast<size_t>(data[at + 2] << 8 | data[at + 3]) + 1) * 4;
        if (at == 0) report.type = type;
        if (type == 200 && length >= 28) {
            report.ssrc = Get32(data + at + 4);
            report.ntp = static_cast<uint64_t>(Get32(data + at + 8)) << 32 | Get32(data + at + 12);
            report.rtp = Get32(data + at + 16);
        }
        if (type == 202 && length >= 12 && data[at + 8] == 1) {
            report.cname.assign(reinterpret_cast<const char*>(data + at + 10), data[at + 9]);
        }
        if (type == 203) report.bye = true;
        at += length;
    }
    return report;
}

// A viewer's RTP and RTCP sockets, read for the reports.
struct PortPair : UdpPortPair {
    PortPair() : UdpPortPair(42000) {}

    // The reports that arrive within `ms` (RTP is read away meanwhile).
    std::vector<Report> Collect(int ms) const {
        std::vector<Report> reports;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        uint8_t buffer[2048];
        while (std::chrono::steady_clock::now() < end) {
            pollfd fds[2] = {{rtp, POLLIN, 0}, {rtcp, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents) ::recv(rtp, buffer, sizeof buffer, MSG_DONTWAIT);
            if (!fds[1].revents) continue;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n =
                ::recvfrom(rtcp, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0) continue;
            reports.push_back(ParseCompound(buffer, static_cast<size_t>(n)));
            reports.back().fromPort = ntohs(from.sin_port);
        }
        return reports;
    }
};

uint16_t ServerRtpPort(const RtspAnswer& setup) {
    std::smatch match;
    const std::string transport = setup.Header("Transport");
    return std::regex_search(transport, match, std::regex("server_port=(\\d+)")) ? std::stoi(match[1]) : 0;
}

class RtcpE2eTest : public ProfiledE2eTest {
protected:
    void Play() {
        ASSERT_TRUE(audio.rtcp >= 0 && video.rtcp >= 0);
        OpenAndListen(true, true);
        ASSERT_TRUE(client.Connect(8086, 5000));
        ASSERT_EQ(client.Describe().status, 200);
        const RtspAnswer audioSetup = client.Setup(0, audio.port);
        const RtspAnswer videoSetup = client.Setup(1, video.port);
        ASSERT_EQ(audioSetup.status, 200);
        ASSERT_EQ(videoSetup.status, 200);
        audioServerPort = ServerRtpPort(audioSetup);
        videoServerPort = ServerRtpPort(videoSetup);
        audioSsrc = Ssrc(audioSetup);
        videoSsrc = Ssrc(videoSetup);
        ASSERT_EQ(client.Play().status, 200);
    }

    // Decimal in the exact profile, hexadecimal in the standard one.
    uint32_t Ssrc(const RtspAnswer& setup) const {
        std::smatch match;
        const std::string transport = setup.Header("Transport");
        if (!std::regex_search(transport, match, std::regex("ssrc=([0-9A-Fa-f]+)"))) return 0;
        return static_cast<uint32_t>(std::stoul(match[1], nullptr, GetParam() == kStandard ? 16 : 10));
    }

    PortPair audio;
    PortPair video;
    RtspTestClient client;
    uint16_t audioServerPort = 0;
    uint16_t videoServerPort = 0;
    uint32_t audioSsrc = 0;
    uint32_t videoSsrc = 0;
};

// A report right after the first packets, the next 2 s later, one CNAME for
// both tracks, sent from p + 1 (standard) or from p itself (exact), and a BYE
// led by an SR on TEARDOWN.
TEST_P(RtcpE2eTest, BothTracksReportEveryTwoSecondsAndSayGoodbye) {
    Play();
    const std::vector<Report> audioReports = audio.Collect(2600);
    const std::vector<Report> videoReports = video.Collect(200);  // queued meanwhile
    const uint16_t offset = GetParam() == kStandard ? 1 : 0;
    for (const auto& [reports, port, ssrc] :
         {std::tuple<const std::vector<Report>*, uint16_t, uint32_t>{&audioReports, audioServerPort, audioSsrc},
          std::tuple<const std::vector<Report>*, uint16_t, uint32_t>{&videoReports, videoServerPort, videoSsrc}}) {
        ASSERT_GE(reports->size(), 2u) << "port " << port;
        for (const Report& report : *reports) {
            EXPECT_EQ(report.type, 200);
            EXPECT_EQ(report.ssrc, ssrc);
            EXPECT_EQ(report.fromPort, port + offset);
            EXPECT_EQ(report.cname, audioReports.front().cname);
            EXPECT_FALSE(report.bye);
        }
        const double gap = static_cast<double>((*reports)[1].ntp - (*reports)[0].ntp) / 4294967296.0;
        EXPECT_NEAR(gap, 2.0, 0.3);
    }
    EXPECT_FALSE(audioReports.front().cname.empty());
    ASSERT_EQ(client.Teardown().status, 200);
    for (const PortPair* pair : {&audio, &video}) {
        bool bye = false;
        // An active sender's BYE compound opens with its SR (RFC 3550 6.4), whose
        // counts and time follow from the last report's.
        for (const Report& report : pair->Collect(1000)) bye = bye || (report.bye && report.type == 200);
        EXPECT_TRUE(bye) << "port " << pair->port;
    }
}

// The capture clock scaled to a track's rate, as both tracks stamp it.
uint32_t Scaled(int64_t captureTime100ns, uint32_t rate) {
    return static_cast<uint32_t>(
        static_cast<unsigned __int128>(static_cast<__int128>(captureTime100ns) * rate + 5000000) / 10000000);
}

// How far (seconds) a report's RTP time is from the capture clock at its NTP
// time: the server shares this machine's clocks, so the test can tell.
double ReportError(const Report& report, uint32_t rate) {
    timespec wall{}, mono{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    const double wallMinusMono = (wall.tv_sec - mono.tv_sec) + (wall.tv_nsec - mono.tv_nsec) / 1e9;
    const double ntpUnix = static_cast<double>(report.ntp >> 32) - 2208988800.0 +
                           static_cast<double>(report.ntp & 0xFFFFFFFF) / 4294967296.0;
    const auto capture = static_cast<int64_t>(std::llround((ntpUnix - wallMinusMono) * 1e7));
    return static_cast<int32_t>(report.rtp - Scaled(capture, rate)) / static_cast<double>(rate);
}

// Exact profile only: its RTP times are the capture clock scaled (the
// standard profile's start points are random), so each report can be checked
// against this machine's clocks.
class RtcpClockE2eTest : public RtcpE2eTest {};

TEST_P(RtcpClockE2eTest, ReportsOfTheTwoTracksAgreeWithinOneMillisecond) {
    Play();
    const std::vector<Report> audioReports = audio.Collect(2300);
    const std::vector<Report> videoReports = video.Collect(100);
    ASSERT_GE(audioReports.size(), 2u);
    ASSERT_GE(videoReports.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const double audioError = ReportError(audioReports[i], 48000);
        const double videoError = ReportError(videoReports[i], 90000);
        EXPECT_LT(std::abs(audioError), 0.002) << i;
        EXPECT_LT(std::abs(videoError), 0.002) << i;
        EXPECT_LT(std::abs(audioError - videoError), 0.001) << i;
    }
    // The BYE's SR carries the track's clock at its own instant too.
    ASSERT_EQ(client.Teardown().status, 200);
    for (const auto& [pair, rate] : {std::pair<const PortPair*, uint32_t>{&audio, 48000}, {&video, 90000}}) {
        std::optional<Report> goodbye;
        for (const Report& report : pair->Collect(1000)) {
            if (report.bye) goodbye = report;
        }
        ASSERT_TRUE(goodbye) << "port " << pair->port;
        EXPECT_EQ(goodbye->type, 200);
        EXPECT_LT(std::abs(ReportError(*goodbye, rate)), 0.005) << "port " << pair->port;
    }
}

// A statistics line with a round-trip time needs a receiver report that names
// one of our sender reports (LSR): the client got them.
std::string LogPath() {
    std::vector<char> path(static_cast<size_t>(nuv_log_file_path(nullptr, 0)) + 1);
    nuv_log_file_path(path.data(), static_cast<int32_t>(path.size()));
    return path.data();
}

// Reads the log from byte `since` on: the lines of this run.
bool LogShowsRoundTrip(std::streamoff since) {
    std::ifstream log(LogPath());
    log.seekg(since);
    const std::regex line("\\[CLIENT\\] (Video|Audio) .*RTT: [0-9.]+ ms");
    for (std::string text; std::getline(log, text);) {
        if (std::regex_search(text, line)) return true;
    }
    return false;
}

TEST_P(RtcpE2eTest, FfmpegAndGstreamerReceiveTheReports) {
    const std::vector<std::vector<std::string>> clients = {
        RealClient::FfmpegDiscarding({"-rtsp_transport", "udp"}, 7),
        RealClient::Gstreamer("udp", 210, 330),
    };
    for (const auto& argv : clients) {
        if (!ChildProcess::Available(argv[0])) continue;
        SCOPED_TRACE(argv[0]);
        std::error_code error;
        const auto since = static_cast<std::streamoff>(std::filesystem::file_size(LogPath(), error));
        OpenAndListen(true, true);
        const ChildProcess::Result run = ChildProcess::Run(argv, RealClient::kTimeoutMs);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exitCode, 0) << run.stderrText;
        nuv_stream_server_close();
        EXPECT_TRUE(LogShowsRoundTrip(error ? 0 : since));
        nuv_stream_server_dispose();
    }
}

// A viewer that sent a receiver report and then nothing at all (no RTCP, no
// request, its connection left open) is ended after the silence limit, as a
// vanished connection is: the server listens for the next viewer. One that
// never reported is left alone. The product's 20 s are shortened to 2 s.
class VanishedViewerE2eTest : public RtcpE2eTest {
protected:
    static constexpr int kSilenceLimitMs = 2000;
    ScopedEnv limit{"NUV_TEST_RTCP_SILENCE_MS", std::to_string(kSilenceLimitMs)};
};

TEST_P(VanishedViewerE2eTest, EndedOnceSilentAfterItsLastReport) {
    Play();
    ASSERT_TRUE(recorder.WaitForState(StatusRecorder::kStreaming, kSlow));
    const int listeningBefore = recorder.Count(StatusRecorder::kListening);
    // Silent from the start, but it never reported: still served after twice the limit.
    EXPECT_FALSE(recorder.WaitForState(StatusRecorder::kListening, std::chrono::milliseconds(2 * kSilenceLimitMs + 500),
                                       nullptr, listeningBefore))
        << Changes();
    const uint8_t rr[] = {0x81, 0xC9, 0x00, 0x07, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0,
                          0,    0,    0,    1,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> report(rr, rr + sizeof rr);
    report[8] = static_cast<uint8_t>(videoSsrc >> 24);
    report[9] = static_cast<uint8_t>(videoSsrc >> 16);
    report[10] = static_cast<uint8_t>(videoSsrc >> 8);
    report[11] = static_cast<uint8_t>(videoSsrc);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(static_cast<uint16_t>(videoServerPort + (GetParam() == kStandard ? 1 : 0)));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(
        ::sendto(video.rtcp, report.data(), report.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server),
        static_cast<ssize_t>(report.size()));
    ASSERT_TRUE(recorder.WaitForState(StatusRecorder::kListening, kSlow, nullptr, listeningBefore)) << Changes();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    EXPECT_GT(seconds, kSilenceLimitMs / 1000.0 - 0.1);
    EXPECT_LT(seconds, kSilenceLimitMs / 1000.0 + 10.0);  // generous: two loaded cores, sanitizers
    std::printf("vanished viewer ended %.1f s after its last report\n", seconds);
}

// What one track's viewer received, in order: its RTP packets' timestamps
// and its sender reports.
struct Arrival {
    bool report = false;
    uint32_t rtp = 0;  // the packet's timestamp, or the report's RTP time
};

std::vector<Arrival> CollectInOrder(const PortPair& pair, int ms) {
    std::vector<Arrival> arrivals;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint8_t buffer[2048];
    while (std::chrono::steady_clock::now() < end) {
        pollfd fds[2] = {{pair.rtp, POLLIN, 0}, {pair.rtcp, POLLIN, 0}};
        if (::poll(fds, 2, 50) <= 0) continue;
        // RTP first: a report that is ready with it was sent after it.
        if (fds[0].revents) {
            const ssize_t n = ::recv(pair.rtp, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n >= 12) arrivals.push_back({false, Get32(buffer + 4)});
        }
        if (fds[1].revents) {
            const ssize_t n = ::recv(pair.rtcp, buffer, sizeof buffer, MSG_DONTWAIT);
            const Report report = n > 0 ? ParseCompound(buffer, static_cast<size_t>(n)) : Report{};
            if (report.type == 200) arrivals.push_back({true, report.rtp});
        }
    }
    return arrivals;
}

// Standard profile: each track's RTP times start at a random point, and its
// reports must name times on the same line. Each report's RTP time is checked
// against the last packet before it (captured a little earlier: at most the
// pipeline's delay) and the first after it; a report that left the start
// point out is off by a random 32-bit amount.
class RtcpTimelineE2eTest : public RtcpE2eTest {};

TEST_P(RtcpTimelineE2eTest, EveryReportFitsBetweenThePacketsAroundIt) {
    Play();
    // Both tracks' sockets are read side by side: a thread for audio.
    std::vector<Arrival> audioArrivals;
    std::thread audioReader([&] { audioArrivals = CollectInOrder(audio, 4500); });
    const std::vector<Arrival> videoArrivals = CollectInOrder(video, 4500);
    audioReader.join();
    for (const auto& [arrivals, rate, name] :
         {std::tuple<const std::vector<Arrival>*, double, const char*>{&audioArrivals, 48000, "audio"},
          std::tuple<const std::vector<Arrival>*, double, const char*>{&videoArrivals, 90000, "video"}}) {
        int checked = 0;
        for (size_t i = 0; i < arrivals->size(); ++i) {
            if (!(*arrivals)[i].report) continue;
            const uint32_t reported = (*arrivals)[i].rtp;
            std::optional<uint32_t> before, after;
            for (size_t j = i; j-- > 0 && !before;) {
                if (!(*arrivals)[j].report) before = (*arrivals)[j].rtp;
            }
            for (size_t j = i + 1; j < arrivals->size() && !after; ++j) {
                if (!(*arrivals)[j].report) after = (*arrivals)[j].rtp;
            }
            if (!before || !after) continue;
            // Seconds, wrapping like the 32-bit times they are.
            const double sinceBefore = static_cast<int32_t>(reported - *before) / rate;
            const double untilAfter = static_cast<int32_t>(*after - reported) / rate;
            EXPECT_GT(sinceBefore, -0.05) << name << " report " << i;
            EXPECT_LT(sinceBefore, 1.0) << name << " report " << i;
            EXPECT_GT(untilAfter, -1.0) << name << " report " << i;
            EXPECT_LT(untilAfter, 0.2) << name << " report " << i;
            ++checked;
        }
        EXPECT_GE(checked, 2) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, RtcpTimelineE2eTest, ::testing::Values(E2eTest::kStandard),
                         ProfiledE2eTest::ProfileName);

INSTANTIATE_TEST_SUITE_P(Profiles, RtcpClockE2eTest, ::testing::Values(E2eTest::kExact), ProfiledE2eTest::ProfileName);

INSTANTIATE_TEST_SUITE_P(Profiles, VanishedViewerE2eTest, ::testing::Values(E2eTest::kStandard),
                         ProfiledE2eTest::ProfileName);

INSTANTIATE_TEST_SUITE_P(Profiles, RtcpE2eTest, ::testing::Values(E2eTest::kExact, E2eTest::kStandard),
                         ProfiledE2eTest::ProfileName);

}  // namespace
