// Reads a SETUP's Transport header: the first transport specification the
// server serves (RTP over UDP, unicast, with client_port) and its ports.
// Only the parsed numbers leave here, never the client's text. Pure.
//   Transport: RTP/AVP[/UDP];unicast;client_port=p[-q][;...][,next spec]
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct RtspTransport {
    enum class Status {
        Usable,
        Unsupported,  // 461: TCP interleaved, multicast, another profile, no client_port
        Malformed,    // 400: a client_port that is no port number or pair of them
    };

    Status status = Status::Unsupported;
    uint16_t rtpPort = 0;
    // The second port the client named, if it named one.
    std::optional<uint16_t> rtcpPort;

    // A missing header (nullopt) is unsupported.
    static RtspTransport Parse(std::optional<std::string_view> header);
};
