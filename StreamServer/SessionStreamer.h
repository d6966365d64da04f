// What the controller's session loop asks of a streamer (video or audio):
// connect it to the client's port, start, pause and resume its runners, and
// stop them and wait until they have ended. Called on the controller's thread.
#pragma once

#include <cstdint>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamCommon/ErrorCode.h"
#include "StreamServer/RtpSendOptions.h"
#include "StreamServer/RtpTrackTarget.h"

class SessionStreamer {
public:
    virtual ~SessionStreamer() = default;

    // options: how the session's packets are written (RTSP answer profile).
    virtual ErrorCode SetClient(SOCKET socket, const SocketAddress& address, uint32_t ssrc,
                                const RtpSendOptions& options) = 0;
    // The same with the session's RTCP and transport; by default RTP alone.
    virtual ErrorCode SetClient(const RtpTrackTarget& target, uint32_t ssrc) {
        return SetClient(target.rtpSocket, target.rtpAddress, ssrc, target.send);
    }
    virtual ErrorCode Start() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
    // Asks the runners to end; returns at once.
    virtual void Stop() = 0;
    // Returns once every runner thread the last Start started has ended.
    virtual void WaitForRunners() = 0;
};
