// Where one track of a session sends: its RTP and RTCP over UDP, or both as
// interleaved frames over the RTSP connection. Filled by the RTSP server when
// the client has set the track up, read by the track's sender at Setup.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamServer/rtp/RtpSendOptions.h"

class RtcpSenderRecord;
class RtpInterleavedWriter;

struct RtpTrackTarget {
    // RTP alone to one UDP destination: the form of the senders' socket Setup.
    static RtpTrackTarget Udp(SOCKET socket, const SocketAddress& address, const RtpSendOptions& options = {}) {
        RtpTrackTarget target;
        target.rtpSocket = socket;
        target.rtpAddress = address;
        target.send = options;
        return target;
    }

    SOCKET rtpSocket = INVALID_SOCKET;
    SocketAddress rtpAddress;
    // Sender reports leave from the server's RTCP port (p+1) in the standard
    // profile, from the RTP socket itself in the exact one; invalid: none.
    SOCKET rtcpSocket = INVALID_SOCKET;
    SocketAddress rtcpAddress;
    // Set: the track goes over the RTSP connection on these channels.
    std::shared_ptr<RtpInterleavedWriter> interleaved;
    uint8_t rtpChannel = 0;
    uint8_t rtcpChannel = 1;
    // One CNAME for both tracks, so receivers pair them for lip sync.
    std::string cname;
    bool sendReports = true;
    // Where the sender keeps its counts and report times for the session's
    // BYE; none: nobody asks.
    std::shared_ptr<RtcpSenderRecord> senderRecord;
    // Payload type, marker rule and timeline of the session's answer profile.
    RtpSendOptions send;
};
