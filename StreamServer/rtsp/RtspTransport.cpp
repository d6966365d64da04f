#include "StreamServer/rtsp/RtspTransport.h"

#include <charconv>

#include "StreamServer/rtsp/RtspRequest.h"

namespace {

constexpr std::string_view kClientPort = "client_port=";

std::optional<uint16_t> ParsePort(std::string_view text) {
    uint32_t port = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, port);
    if (text.empty() || error != std::errc() || stop != end || port == 0 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Reads "p" or "p-q" into transport; false when it is neither.
bool ReadClientPorts(std::string_view value, RtspTransport& transport) {
    const size_t dash = value.find('-');
    const std::optional<uint16_t> rtp = ParsePort(Trim(value.substr(0, dash)));
    if (!rtp) return false;
    transport.rtpPort = *rtp;
    if (dash == std::string_view::npos) return true;
    transport.rtcpPort = ParsePort(Trim(value.substr(dash + 1)));
    return transport.rtcpPort.has_value();
}

constexpr std::string_view kInterleaved = "interleaved=";

bool IsUdpProfile(std::string_view protocol) {
    return RtspRequest::NamesEqual(protocol, "RTP/AVP") || RtspRequest::NamesEqual(protocol, "RTP/AVP/UDP");
}

std::optional<uint8_t> ParseChannel(std::string_view text) {
    uint32_t channel = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, channel);
    if (text.empty() || error != std::errc() || stop != end || channel > 255) return std::nullopt;
    return static_cast<uint8_t>(channel);
}

// Reads "a" or "a-b" into transport; false when it is neither, or a is 255
// with no room for its RTCP channel.
bool ReadChannels(std::string_view value, RtspTransport& transport) {
    const size_t dash = value.find('-');
    const std::optional<uint8_t> rtp = ParseChannel(Trim(value.substr(0, dash)));
    if (!rtp) return false;
    const std::optional<uint8_t> rtcp = dash == std::string_view::npos
                                            ? (*rtp < 255 ? std::optional<uint8_t>(*rtp + 1) : std::nullopt)
                                            : ParseChannel(Trim(value.substr(dash + 1)));
    if (!rtcp || *rtcp == *rtp) return false;
    transport.rtpChannel = rtp;
    transport.rtcpChannel = *rtcp;
    return true;
}

RtspTransport ParseTcpSpec(std::string_view spec, size_t semicolon) {
    RtspTransport transport;
    transport.interleaved = true;
    for (size_t at = semicolon; at != std::string_view::npos;) {
        const size_t start = at + 1;
        at = spec.find(';', start);
        const std::string_view parameter =
            Trim(spec.substr(start, at == std::string_view::npos ? spec.npos : at - start));
        if (RtspRequest::NamesEqual(parameter, "multicast")) return RtspTransport{};
        if (parameter.rfind(kInterleaved, 0) == 0 && !ReadChannels(parameter.substr(kInterleaved.size()), transport)) {
            transport.status = RtspTransport::Status::Malformed;
            return transport;
        }
    }
    transport.status = RtspTransport::Status::Usable;
    return transport;
}

RtspTransport ParseSpec(std::string_view spec) {
    RtspTransport transport;
    const size_t semicolon = spec.find(';');
    const std::string_view protocol = Trim(spec.substr(0, semicolon));
    if (RtspRequest::NamesEqual(protocol, "RTP/AVP/TCP")) return ParseTcpSpec(spec, semicolon);
    if (!IsUdpProfile(protocol)) return transport;
    bool hasClientPort = false;
    for (size_t at = semicolon; at != std::string_view::npos;) {
        const size_t start = at + 1;
        at = spec.find(';', start);
        const std::string_view parameter =
            Trim(spec.substr(start, at == std::string_view::npos ? spec.npos : at - start));
        if (RtspRequest::NamesEqual(parameter, "multicast") || parameter.rfind("interleaved=", 0) == 0) {
            return RtspTransport{};
        }
        if (parameter.rfind(kClientPort, 0) == 0) {
            if (!ReadClientPorts(parameter.substr(kClientPort.size()), transport)) {
                transport.status = RtspTransport::Status::Malformed;
                return transport;
            }
            hasClientPort = true;
        }
        // destination=, ttl=, mode= and the like are ignored: RTP goes to the connection's peer.
    }
    transport.status = hasClientPort ? RtspTransport::Status::Usable : RtspTransport::Status::Unsupported;
    return transport;
}

}  // namespace

RtspTransport RtspTransport::Parse(std::optional<std::string_view> header) {
    if (!header) return RtspTransport{};
    RtspTransport firstMalformed;
    for (size_t at = 0; at <= header->size();) {
        const size_t comma = header->find(',', at);
        const std::string_view spec = header->substr(at, comma == std::string_view::npos ? header->npos : comma - at);
        const RtspTransport transport = ParseSpec(spec);
        if (transport.status == Status::Usable) return transport;
        if (transport.status == Status::Malformed && firstMalformed.status != Status::Malformed) {
            firstMalformed = transport;
        }
        if (comma == std::string_view::npos) break;
        at = comma + 1;
    }
    return firstMalformed;
}
