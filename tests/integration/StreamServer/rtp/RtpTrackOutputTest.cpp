/*
 * Drives RtpTrackOutput over UDP and over an interleaved stream socket, and checks the bytes that
 * come out at the far end. Begin comes first, because it names the target and the SSRC; Send then
 * passes on packets built by Packet, EndFrame closes the frame, and ReportIfDue emits a sender
 * report whose counts must match what was sent. The UDP test reads datagrams back with Receive,
 * while the interleaved one takes the framing apart itself.
 */
#include "StreamServer/rtp/RtpTrackOutput.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Net/Socket.h"
#include "StreamServer/rtcp/NetworkBytes.h"
#include "StreamServer/rtp/RtpInterleavedWriter.h"

namespace {

// Port 0 lets the kernel pick a free port, and getsockname then writes the real one into
// `address`, so tests running side by side do not collide.
Socket BoundUdp(sockaddr_in* address) {
    Socket socket = Socket::Create(SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof *address;
    ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(address), &length);
    return socket;
}

// Returns an empty vector on time-out or error, so a check for silence and a check for size can
// both use it.
std::vector<uint8_t> Receive(SOCKET socket, int timeoutMs = 2000) {
    pollfd in{socket, POLLIN, 0};
    if (::poll(&in, 1, timeoutMs) <= 0) return {};
    std::vector<uint8_t> datagram(2048);
    const ssize_t n = ::recv(socket, datagram.data(), datagram.size(), 0);
    datagram.resize(n > 0 ? n : 0);
    return datagram;
}

// Version 2, payload type 96 and the sequence number are set; the timestamp, the SSRC and the
// payload keep the filler byte.
std::vector<uint8_t> Packet(uint16_t sequence, size_t payload) {
    std::vector<uint8_t> packet(12 + payload, 0xAB);
    packet[0] = 0x80;
    packet[1] = 96;
    NetworkBytes::Put16(packet.data() + 2, sequence);
    return packet;
}

uint32_t RtpAtTestInstant(int64_t) { return 0x12345678; }

TEST(RtpTrackOutputTest, UdpSendsPacketsThenTheSenderReportWithTheirCounts) {
    sockaddr_in rtpAddress{}, rtcpAddress{}, serverAddress{};
    Socket rtpClient = BoundUdp(&rtpAddress);
    Socket rtcpClient = BoundUdp(&rtcpAddress);
    Socket server = BoundUdp(&serverAddress);
    RtpTrackTarget target;
    target.rtpSocket = target.rtcpSocket = server.Get();  // the exact profile: one socket
    target.rtpAddress = rtpAddress;
    target.rtcpAddress = rtcpAddress;
    target.cname = "cname-1";
    RtpTrackOutput output;
    output.Begin(target, 0xCAFE0001);
    for (uint16_t sequence = 0; sequence < 3; ++sequence) {
        const auto packet = Packet(sequence, 100 + sequence);
        output.Send(packet.data(), packet.size(), "send failed", "Test");
    }
    EXPECT_FALSE(output.EndFrame(true, true));
    output.ReportIfDue(RtpAtTestInstant);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Receive(rtpClient.Get()).size(), 112u + i);
    const std::vector<uint8_t> report = Receive(rtcpClient.Get());
    ASSERT_GE(report.size(), 28u);
    EXPECT_EQ(report[1], 200);  // SR
    EXPECT_EQ(NetworkBytes::Get32(report.data() + 4), 0xCAFE0001u);
    EXPECT_EQ(NetworkBytes::Get32(report.data() + 16), 0x12345678u);
    EXPECT_EQ(NetworkBytes::Get32(report.data() + 20), 3u);    // packets
    // The 12-byte RTP headers are not counted: 100 + 101 + 102 = 303.
    EXPECT_EQ(NetworkBytes::Get32(report.data() + 24), 303u);  // payload octets
    // The SDES follows the 28-byte report: 4 bytes of header, 4 of SSRC, 1 of item type and 1 of
    // length put the name at 38, and its 7 characters end at 45.
    EXPECT_EQ(std::string(report.begin() + 38, report.begin() + 45), "cname-1");
    output.ReportIfDue(RtpAtTestInstant);
    EXPECT_TRUE(Receive(rtcpClient.Get(), 100).empty());  // the next one is 2 s away
}

TEST(RtpTrackOutputTest, InterleavedFramesGoWholeOnTheirChannels) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    {
        RtpTrackTarget target;
        target.interleaved = std::make_shared<RtpInterleavedWriter>(fds[0]);
        target.interleaved->Start();
        target.rtpChannel = 2;
        target.rtcpChannel = 3;
        target.cname = "c";
        RtpTrackOutput output;
        output.Begin(target, 7);
        const auto packet = Packet(1, 20);
        output.Send(packet.data(), packet.size(), "send failed", "Test");
        output.Send(packet.data(), packet.size(), "send failed", "Test");
        output.EndFrame(false, false);
        output.ReportIfDue(RtpAtTestInstant);
        // The writer must have written everything before the non-blocking recv below, which would
        // otherwise find a partial stream or none.
        ASSERT_TRUE(target.interleaved->Flush(2000));
        output.End();
        target.interleaved->Stop();
    }
    std::vector<uint8_t> stream(4096);
    const ssize_t n = ::recv(fds[1], stream.data(), stream.size(), MSG_DONTWAIT);
    ASSERT_GT(n, 0);
    stream.resize(n);
    std::vector<std::pair<int, size_t>> frames;  // channel, length
    // Each frame is '$', a channel byte and a 16-bit length, then the payload, so the next one
    // starts 4 + length further on.
    for (size_t at = 0; at + 4 <= stream.size();) {
        ASSERT_EQ(stream[at], '$');
        const size_t length = NetworkBytes::Get16(stream.data() + at + 2);
        frames.emplace_back(stream[at + 1], length);
        at += 4 + length;
    }
    // A packet is 12 + 20 = 32 bytes. The report is 28 bytes plus an SDES of 12: header 4, SSRC 4,
    // item type and length 2, the name "c" 1, and 1 byte of padding.
    const std::vector<std::pair<int, size_t>> expected = {{2, 32}, {2, 32}, {3, 28 + 12}};
    EXPECT_EQ(frames, expected);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
