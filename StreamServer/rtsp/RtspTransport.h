// Reads a SETUP's Transport header: the first transport specification the
// server serves (RTP over UDP, unicast, with client_port; or RTP over the
// RTSP connection, RFC 2326 section 10.12) and its ports or channels. Only
// the parsed numbers leave here, never the client's text. Pure.
//   Transport: RTP/AVP[/UDP];unicast;client_port=p[-q][;...][,next spec]
//   Transport: RTP/AVP/TCP;unicast[;interleaved=a[-b]][;...]
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct RtspTransport {
    enum class Status {
        Usable,
        Unsupported,  // 461: multicast, another profile, UDP without client_port
        Malformed,    // 400: a client_port that is no port number or pair of them
    };

    Status status = Status::Unsupported;
    uint16_t rtpPort = 0;
    // The second port the client named, if it named one.
    std::optional<uint16_t> rtcpPort;
    // RTP over the RTSP connection: the channels the client asked for, if it
    // named them (RTCP on the second, the first + 1 when only one is named).
    bool interleaved = false;
    std::optional<uint8_t> rtpChannel;
    uint8_t rtcpChannel = 0;

    // A missing header (nullopt) is unsupported.
    static RtspTransport Parse(std::optional<std::string_view> header);
};
