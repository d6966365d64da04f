// What the host chooses before Open and the server keeps for the whole run:
// handed by value from the facade through Core::StreamServer and the
// controller to the RTSP server. Add new choices as fields with their default.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/Net/SocketAddress.h"
#include "StreamCommon/CaptureSource.h"
#include "StreamCommon/MediaChoices.h"

class DigestCredentials;
class TlsContext;

// How the RTSP and SDP answers are written. Exact: the bytes the remote
// devices built for this system expect. Standard: what RFC clients and relays
// need (absolute Content-Base, Public header, audio payload type 97,
// profile-level-id from the SPS, bare parameter sets, server_port p-(p+1),
// hexadecimal ssrc, RTP-Info with seq and rtptime, H.264 marker at the end of
// an access unit, random Session ID and SSRCs per session with 454 for another
// session, single NAL unit packets up to a full packet, the audio channel
// count, sendonly media, only the streamed media described and set up).
enum class RtspProfile : int32_t { Exact = 0, Standard = 1 };

constexpr bool IsKnownRtspProfile(int32_t value) {
    return value == static_cast<int32_t>(RtspProfile::Exact) || value == static_cast<int32_t>(RtspProfile::Standard);
}

struct ServerSettings {
    RtspProfile rtspProfile = RtspProfile::Exact;
    // What every request but OPTIONS must prove with Digest authentication;
    // none: every client is served, as without this choice. Shared, immutable.
    std::shared_ptr<const DigestCredentials> credentials;
    // The local address (IPv4 or IPv6) the RTSP port listens on; unset:
    // every interface of both families.
    SocketAddress listenAddress;
    // RTCP sender reports and BYE; off only to measure what they change.
    bool sendRtcp = true;
    // Where the capture devices come from; none: the environment decides
    // (the test devices with NUV_TEST_DEVICES=1, else the system's).
    std::optional<CaptureSource> captureSource;
    // The certificate and key of RTSPS: every connection speaks TLS and media
    // goes only interleaved over it; none: plain RTSP. Shared, immutable.
    std::shared_ptr<const TlsContext> tls;
    // The devices, the picture and the encoder.
    MediaChoices media;
};
