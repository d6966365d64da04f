/*
 * Checks when an RTCP session decides that its client is gone, and what it sends as a goodbye.
 * Real loopback sockets supply the ICMP refusals and receiver reports, while the time is passed in
 * as plain milliseconds, so limits of many seconds are tested without waiting for them. A test
 * makes traffic reach the server socket, calls ReadSocket with a chosen time, and then asks
 * EndReason at another. The goodbye tests go the other way: they hand SendGoodbyes a route per
 * track and parse what arrives.
 */
#include "StreamServer/rtsp/RtcpSession.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "Platform/Net/Socket.h"
#include "StreamServer/rtcp/NetworkBytes.h"
#include "StreamServer/rtcp/RtcpPacketReader.h"
#include "StreamServer/rtcp/RtcpWallClock.h"

namespace {

constexpr uint32_t kAudioSsrc = 0xA0A0A0A0;
// SendReport spells this value out byte by byte in its report block, so the two must change
// together.
constexpr uint32_t kVideoSsrc = 0xB0B0B0B0;

// `ip` may be another 127/8 address, which lets a test send from a host that is not the session's
// client.
Socket BoundUdp(sockaddr_in* address, const char* ip = "127.0.0.1") {
    Socket socket = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &local.sin_addr);
    ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof *address;
    ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(address), &length);
    return socket;
}

// The bind finds a port that was free, and the socket goes out of scope on return. A datagram sent
// there is then answered with ICMP port unreachable.
sockaddr_in ClosedPort() {
    sockaddr_in address{};
    Socket gone = BoundUdp(&address);
    return address;
}

class RtcpSessionTest : public ::testing::Test {
protected:
    // Tests also call this themselves to begin another session on the same RtcpSession object,
    // with a new server socket and address.
    void SetUp() override {
        server = BoundUdp(&serverAddress);
        const int on = 1;
        // Linux does not report ICMP errors on an unconnected UDP socket unless this is on;
        // without it the refusals would go unseen.
        ASSERT_EQ(::setsockopt(server.Get(), IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
        sockaddr_in client{};
        ::inet_pton(AF_INET, "127.0.0.1", &client.sin_addr);
        session.Begin(client, {{{kAudioSsrc, 48000}, {kVideoSsrc, 90000}}}, 0);
    }
    // Sends to `to` and reads what the server socket then holds at nowMs.
    void SendAndRead(const sockaddr_in& to, int64_t nowMs) {
        const uint8_t packet[20] = {0x80, 96};
        ::sendto(server.Get(), packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        // poll reports a pending socket error even though just POLLIN was asked for, so the wait
        // ends as soon as the refusal is in and lasts 200 ms at most.
        pollfd wait{server.Get(), POLLIN, 0};
        ::poll(&wait, 1, 200);  // the ICMP answer arrives as an error
        session.ReadSocket(server.Get(), nowMs);
    }

    Socket server;
    sockaddr_in serverAddress{};
    RtcpSession session;
};

// Refusals end the session only when they answer media (the RTP ports);
// a client that never opened its RTCP port is served on.
TEST_F(RtcpSessionTest, RefusedMediaEndsTheSessionRefusedReportsDoNot) {
    for (const bool media : {false, true}) {
        SetUp();
        const sockaddr_in rtp = ClosedPort();
        sockaddr_in rtcp = rtp;
        // The session is told the RTP address alone; its neighbour, one port up, stands for the
        // RTCP port that the client did not open.
        rtcp.sin_port = htons(static_cast<uint16_t>(ntohs(rtp.sin_port) + 1));
        session.SetRtpAddress(RtcpSession::Video, rtp);
        // Thirteen sends, 500 ms of session time apart, keep the refusals coming for 6 s.
        for (int64_t nowMs = 0; nowMs <= 6000; nowMs += 500) SendAndRead(media ? rtp : rtcp, nowMs);
        EXPECT_EQ(session.EndReason(6000).has_value(), media) << (media ? "RTP port" : "RTCP port");
        // The last refusal was read at 6000, so at 7001 it is 1001 ms old and no longer counts as
        // going on.
        EXPECT_FALSE(session.EndReason(7001)) << "refusals stopped a while ago";
    }
}

// An RR about the video SSRC, from `from`.
void SendReport(const sockaddr_in& to, Socket& from) {
    // 0x81 is version 2 with one report block and 0xC9 is type 201. The length field 7 means 8
    // words, which is the 32 bytes given here.
    const uint8_t rr[] = {0x81, 0xC9, 0x00, 0x07, 1, 2, 3, 4, 0xB0, 0xB0, 0xB0, 0xB0, 0x10, 0, 0, 5,
                          0,    0,    0,    9,    0, 0, 0, 1, 0,    0,    0,    0,    0,    0, 0, 0};
    ::sendto(from.Get(), rr, sizeof rr, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

TEST_F(RtcpSessionTest, ReportsFromTheClientKeepItAliveUntilItFallsSilent) {
    sockaddr_in elsewhere{};
    Socket stranger = BoundUdp(&elsewhere, "127.0.0.2");  // not the client's address
    SendReport(serverAddress, stranger);
    ::usleep(20000);
    session.ReadSocket(server.Get(), 1000);
    EXPECT_FALSE(session.EndReason(30000)) << "a stranger's report does not count";

    sockaddr_in clientAddress{};
    Socket client = BoundUdp(&clientAddress);
    session.SetRtcpSource(RtcpSession::Video, clientAddress);
    // The client's address but not its RTCP port: anyone can forge that.
    sockaddr_in otherPortAddress{};
    Socket otherPort = BoundUdp(&otherPortAddress);
    SendReport(serverAddress, otherPort);
    ::usleep(20000);
    session.ReadSocket(server.Get(), 1000);
    EXPECT_FALSE(session.EndReason(30000)) << "a report from another port of the client's address does not count";
    SendReport(serverAddress, client);
    ::usleep(20000);
    session.ReadSocket(server.Get(), 1000);
    // The report was read at 1000, and exactly 20000 ms later the limit is reached but not passed.
    // The request noted at 15000 restarts the count, so 35000 is still within it and 35001 is
    // over.
    EXPECT_FALSE(session.EndReason(21000));
    session.NoteRequest(15000);
    EXPECT_FALSE(session.EndReason(35000));
    EXPECT_EQ(session.EndReason(35001), "The client sent receiver reports, then nothing for 20 s; ending the session");
}

// A test's shorter limits apply from the next session on and to every later
// one, and the log line names them.
TEST_F(RtcpSessionTest, ShorterLimitsHoldForTheFollowingSessions) {
    // Set before SetUp calls Begin again, so the test fails if Begin puts the defaults back.
    session.SetSilenceLimitMs(2000);
    session.SetRefusalLimitMs(1500);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        SetUp();  // a new session, as the next client's
        const sockaddr_in rtp = ClosedPort();
        session.SetRtpAddress(RtcpSession::Audio, rtp);
        for (int64_t nowMs = 0; nowMs <= 1000; nowMs += 500) SendAndRead(rtp, nowMs);
        EXPECT_FALSE(session.EndReason(1000));
        // Refusals have now gone on from 0 to 1600 ms, past the 1500 ms limit; at 1000 they had
        // not.
        SendAndRead(rtp, 1600);
        EXPECT_EQ(session.EndReason(1600),
                  "The client's ports refuse the media (ICMP port unreachable for over 1.5 s); ending the session");

        SetUp();
        sockaddr_in clientAddress{};
        Socket client = BoundUdp(&clientAddress);
        session.SetRtcpSource(RtcpSession::Audio, clientAddress);
        SendReport(serverAddress, client);
        ::usleep(20000);
        session.ReadSocket(server.Get(), 1000);
        // Read at 1000 with a limit of 2000: 3000 is on the limit, 3001 is past it.
        EXPECT_FALSE(session.EndReason(3000));
        EXPECT_EQ(session.EndReason(3001),
                  "The client sent receiver reports, then nothing for 2 s; ending the session");
    }
}

TEST_F(RtcpSessionTest, GoodbyesGoToEachTrackThatStreamed) {
    sockaddr_in audioAddress{}, videoAddress{};
    Socket audio = BoundUdp(&audioAddress);
    Socket video = BoundUdp(&videoAddress);
    std::array<RtcpSession::GoodbyeRoute, 2> routes{};
    // The leading flag says whether the track streamed. Both routes have a working address, so it
    // is the flag alone that keeps video silent.
    routes[RtcpSession::Audio] = {true, server.Get(), audioAddress, nullptr, 0};
    routes[RtcpSession::Video] = {false, server.Get(), videoAddress, nullptr, 0};
    session.SendGoodbyes(routes);
    uint8_t datagram[512];
    const ssize_t n = ::recv(audio.Get(), datagram, sizeof datagram, 0);
    ASSERT_GT(n, 0);
    RtcpPacketReader reader;
    ASSERT_TRUE(reader.Parse(datagram, static_cast<size_t>(n)));
    EXPECT_TRUE(reader.HasGoodbye());
    EXPECT_LT(::recv(video.Get(), datagram, sizeof datagram, MSG_DONTWAIT), 0) << "video never streamed";
}

// A track that sent media ends with an SR (RFC 3550 6.4): its counts, and the
// RTP time of its last report moved on by the time since; one that never
// reported ends with an empty RR.
TEST_F(RtcpSessionTest, GoodbyeOfASenderOpensWithItsSenderReport) {
    sockaddr_in audioAddress{}, videoAddress{};
    Socket audio = BoundUdp(&audioAddress);
    Socket video = BoundUdp(&videoAddress);
    const std::shared_ptr<RtcpSenderRecord> record = session.GetSenderRecord(RtcpSession::Audio);
    ASSERT_NE(record, nullptr);
    record->NoteCounts(40, 12000);
    // The clock counts in units of 100 ns, so 10,000,000 of them make the second that the goodbye
    // must add to RTP time 5000.
    record->NoteReport(RtcpWallClock::CaptureNow() - 10'000'000, 5000);  // 1 s ago
    std::array<RtcpSession::GoodbyeRoute, 2> routes{};
    routes[RtcpSession::Audio] = {true, server.Get(), audioAddress, nullptr, 0};
    routes[RtcpSession::Video] = {true, server.Get(), videoAddress, nullptr, 0};
    session.SendGoodbyes(routes);

    uint8_t datagram[512];
    ssize_t n = ::recv(audio.Get(), datagram, sizeof datagram, 0);
    ASSERT_GE(n, 28);
    EXPECT_EQ(datagram[1], 200);
    EXPECT_EQ(NetworkBytes::Get32(datagram + 4), kAudioSsrc);
    const uint32_t rtpTime = NetworkBytes::Get32(datagram + 16);
    // One second at 48000 Hz gives at least 53000. The upper bound of 149000 leaves almost two
    // more seconds for delays between NoteReport and the goodbye.
    EXPECT_GE(rtpTime, 5000u + 48000u);
    EXPECT_LT(rtpTime, 5000u + 48000u * 3);  // however slow the machine
    EXPECT_EQ(NetworkBytes::Get32(datagram + 20), 40u);
    EXPECT_EQ(NetworkBytes::Get32(datagram + 24), 12000u);
    RtcpPacketReader reader;
    ASSERT_TRUE(reader.Parse(datagram, static_cast<size_t>(n)));
    EXPECT_TRUE(reader.HasGoodbye());

    n = ::recv(video.Get(), datagram, sizeof datagram, 0);
    // An empty receiver report is a 4-byte header and the SSRC, 8 bytes, with the goodbye behind
    // it.
    ASSERT_GE(n, 8);
    EXPECT_EQ(datagram[1], 201) << "video never reported";
    ASSERT_TRUE(reader.Parse(datagram, static_cast<size_t>(n)));
    EXPECT_TRUE(reader.HasGoodbye());
}

}  // namespace
