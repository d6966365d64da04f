// What the controller's session loop asks of a streamer (video or audio):
// connect it to the client's port, start, pause and resume its runners, and
// stop them and wait until they have ended. Called on the controller's thread.
#pragma once

#include <cstdint>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamCommon/ErrorCode.h"
#include "StreamServer/rtp/RtpSendOptions.h"
#include "StreamServer/rtp/RtpTrackTarget.h"

class SessionStreamer {
public:
    virtual ~SessionStreamer() = default;

    // Where the track goes for this session: UDP or interleaved, with its
    // RTCP, written as the session's answer profile says.
    virtual ErrorCode SetClient(const RtpTrackTarget& target, uint32_t ssrc) = 0;
    // RTP alone to one UDP destination; options: how the packets are written.
    ErrorCode SetClient(SOCKET socket, const SocketAddress& address, uint32_t ssrc,
                        const RtpSendOptions& options = {}) {
        return SetClient(RtpTrackTarget::Udp(socket, address, options), ssrc);
    }
    virtual ErrorCode Start() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    // Asks the runners to end; returns at once.
    virtual void Stop() = 0;
    // Returns once every runner thread the last Start started has ended.
    virtual void WaitForRunners() = 0;
};
