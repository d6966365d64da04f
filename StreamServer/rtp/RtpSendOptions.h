// How an RTP sender writes one session's packets, chosen by the RTSP answer
// profile and handed from the RTSP server through the controller and the
// streamer's SetClient to the sender. The default is the exact profile:
// payload type 96, the H.264 marker on every NAL unit's last packet, media
// timestamps and a sequence that runs on across sessions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "StreamServer/rtp/RtpTimeline.h"

struct RtpSendOptions {
    static constexpr uint8_t kStandardAudioPayloadType = 97;

    uint8_t payloadType = 96;
    // H.264: the marker only on the last packet of an access unit (RFC 6184).
    bool markerAtAccessUnitEnd = false;
    // Set: the sender numbers its packets as announced in RTP-Info (RtpTimeline).
    std::shared_ptr<RtpTimeline> timeline;
    // Set: the session's own SSRC, drawn for it alone, in place of the stream's.
    std::optional<uint32_t> ssrc;
    // H.264: a NAL unit goes whole whenever it fits one packet, so that no
    // FU-A carries a whole NAL unit (RFC 6184); otherwise whole up to
    // RtpH264Packetizer::kMaxSingleNaluSize.
    bool singleNaluUpToPacketSize = false;
};
