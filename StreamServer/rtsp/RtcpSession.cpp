#include "StreamServer/rtsp/RtcpSession.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"
#include "Platform/Net/Socket.h"
#include "StreamServer/rtcp/RtcpPacketWriter.h"
#include "StreamServer/rtcp/RtcpWallClock.h"
#include "StreamServer/rtp/RtpInterleavedFrame.h"
#include "StreamServer/rtp/RtpInterleavedWriter.h"

namespace {

// Random per session (RFC 7022): it must tie the two tracks together and
// tell nothing about the machine.
std::string RandomCname() {
    uint8_t bytes[12] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return "nuvstream";
    std::string text;
    for (const uint8_t byte : bytes) text += stringf("%02x", byte);
    return text;
}

}  // namespace

void RtcpSession::Begin(const SocketAddress& clientAddress, const std::array<TrackFacts, 2>& tracks, int64_t nowMs) {
    cname = RandomCname();
    client = clientAddress;
    facts = tracks;
    for (const Track track : {Audio, Video})
        senders[track] = std::make_shared<RtcpSenderRecord>(tracks[track].clockRate);
    refusals = std::make_shared<RtpRefusalWatch>(refusalLimitMs);
    rtpAddresses = {};
    rtcpSources = {};
    monitor.Reset(nowMs);
}

void RtcpSession::ReadSocket(SOCKET socket, int64_t nowMs) {
    uint8_t datagram[1500];
    for (int i = 0; i < 16; ++i) {  // bounded: a flood cannot hold the thread
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const ssize_t received =
            ::recvfrom(socket, datagram, sizeof datagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
        if (received < 0) {
            // A pending ICMP error; the queued copies below say whom it came from.
            if (errno == ECONNREFUSED) continue;
            DrainErrors(socket, nowMs);
            return;
        }
        // Only the client's RTCP ports may report: a datagram from any other
        // port, even with the client's address, is no report of it.
        if (!IsRtcpSource(SocketAddress::From(from))) continue;
        Read(datagram, static_cast<size_t>(received), nowMs);
    }
}

bool RtcpSession::IsRtcpSource(const SocketAddress& from) const {
    if (!from.SameHost(client)) return false;
    for (const SocketAddress& source : rtcpSources) {
        if (source.Port() != 0 && source.Port() == from.Port()) return true;
    }
    return false;
}

namespace {

// True when the queued error is an ICMP message that `client` itself sent:
// anyone can send a port unreachable that quotes the flow, but only the
// client's host saying so means its port is closed.
// An IPv6 socket reports its IPv4 peers' ICMP as IPV6_RECVERR, the offender
// as ::ffff:a.b.c.d.
bool OffendedByClient(msghdr& message, const SocketAddress& client) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        const bool v4 = header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_RECVERR;
        const bool v6 = header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_RECVERR;
        if (!v4 && !v6) continue;
        if (header->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) return false;
        sock_extended_err error{};
        std::memcpy(&error, CMSG_DATA(header), sizeof error);
        if (error.ee_origin != SO_EE_ORIGIN_ICMP && error.ee_origin != SO_EE_ORIGIN_ICMP6) return false;
        sockaddr_storage offender{};
        const size_t available = header->cmsg_len - CMSG_LEN(sizeof(sock_extended_err));
        std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(header))),
                    std::min(available, v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6)));
        return SocketAddress::From(offender).SameHost(client);
    }
    return false;
}

}  // namespace

void RtcpSession::DrainErrors(SOCKET socket, int64_t nowMs) {
    uint8_t ignored[64];
    for (int i = 0; i < 64; ++i) {
        iovec part{ignored, sizeof ignored};
        sockaddr_storage destination{};
        alignas(cmsghdr) char control[256];
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return;
        if (!OffendedByClient(message, client)) continue;
        // Only the media ports count: many clients never open their RTCP port.
        const SocketAddress refused = SocketAddress::From(destination);
        for (const SocketAddress& media : rtpAddresses) {
            if (media.Port() != 0 && media == refused) refusals->NoteRefused(nowMs);
        }
    }
}

void RtcpSession::ReadInterleaved(std::string_view payload, int64_t nowMs) {
    Read(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), nowMs);
}

void RtcpSession::Read(const uint8_t* data, size_t size, int64_t nowMs) {
    if (!reader.Parse(data, size)) return;  // RTP punch-through packets and noise
    monitor.NoteRtcp(nowMs);
    // By the SSRC reported on, not the port: with the exact profile's answer
    // clients send video's RTCP to p + 1, which is the audio RTP port.
    const uint32_t arrival = RtcpWallClock::MiddleBits(RtcpWallClock::Now().ntpTime);
    for (const Track track : {Audio, Video}) {
        if (const RtcpReportBlock* block = reader.FindBlock(facts[track].ssrc)) {
            monitor.NoteReport(track, *block, RtcpPacketReader::RoundTripMicroseconds(arrival, *block));
        }
    }
}

void RtcpSession::LogStatistics(int64_t nowMs) {
    for (const std::string& line : monitor.TakeLogLines(nowMs, {facts[0].clockRate, facts[1].clockRate})) {
        NUV_LOG_DEBUG(line, "MetricsEvaluator::UpdateAndShowMetrics");
    }
}

std::optional<std::string> RtcpSession::EndReason(int64_t nowMs) const {
    if (monitor.IsSilent(nowMs)) {
        return stringf("The client sent receiver reports, then nothing for %g s; ending the session",
                       static_cast<double>(monitor.GetSilenceLimitMs()) / 1000);
    }
    if (refusals->IsPersistent(nowMs)) {
        return stringf("The client's ports refuse the media (ICMP port unreachable for over %g s); ending the session",
                       static_cast<double>(refusalLimitMs) / 1000);
    }
    return std::nullopt;
}

void RtcpSession::SendGoodbyes(const std::array<GoodbyeRoute, 2>& routes) {
    uint8_t packet[RtcpPacketWriter::kMaxCompoundSize];
    const RtcpWallClock::Instant now = RtcpWallClock::Now();
    for (size_t track = 0; track < routes.size(); ++track) {
        const GoodbyeRoute& route = routes[track];
        if (!route.streamed || cname.empty()) continue;
        const uint32_t ssrc = facts[track].ssrc;
        const std::optional<RtcpSenderInfo> sender =
            senders[track] ? senders[track]->At(now.ntpTime, now.captureTime, ssrc) : std::nullopt;
        const uint32_t size = RtcpPacketWriter::WriteGoodbye(ssrc, sender, cname, packet, sizeof packet);
        if (route.interleaved != nullptr) {
            std::vector<uint8_t> frame;
            RtpInterleavedFrame::Append(route.channel, packet, size, frame);
            route.interleaved->PushReport(std::move(frame));
        } else if (route.socket != INVALID_SOCKET && route.address.Port() != 0) {
            const SocketAddress to = route.address.ForFamily(Socket::FamilyOf(route.socket));
            ::sendto(route.socket, packet, size, MSG_NOSIGNAL | MSG_DONTWAIT, to.Get(), to.Length());
        }
    }
}
