// What the controller's session loop asks of the RTSP server: run one session
// on a thread of its own that reports what happens through a session event
// queue (SessionEnded last, on every way out), stop it, wait for its thread,
// and the tracks set up, RTP sockets and client addresses once the client
// has played.
// Called on the controller's thread.
#pragma once

#include <cstdint>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"
#include "StreamServer/rtp/RtpSendOptions.h"
#include "StreamServer/rtp/RtpTrackTarget.h"

class SessionEventQueue;

class SessionServer {
public:
    virtual ~SessionServer() = default;

    // Where the session's events go; set before the first StartSession.
    virtual void SetSessionEvents(SessionEventQueue* events) = 0;
    // False when the session's thread could not be started.
    virtual bool StartSession() = 0;
    // Asks the session to end; returns at once.
    virtual void StopSession() = 0;
    // True when the session's thread has ended (or none was started) within milliseconds.
    virtual bool WaitForEnd(uint32_t milliseconds) = 0;

    // The tracks the client set up: both, or in the standard profile the
    // subset it played. Read after the play event; by default both.
    struct Tracks {
        bool audio = true;
        bool video = true;
    };
    virtual Tracks GetSetUpTracks() const { return {}; }

    virtual SOCKET GetRtpVideoSocket() const = 0;
    virtual SOCKET GetRtpAudioSocket() const = 0;
    virtual SocketAddress GetVideoClientAddress() const = 0;
    virtual SocketAddress GetAudioClientAddress() const = 0;
    // How the session's packets are written; the exact profile's unless told.
    virtual RtpSendOptions GetVideoSendOptions() const { return {}; }
    virtual RtpSendOptions GetAudioSendOptions() const { return {}; }
    // Where each track goes, RTCP and transport included; by default its RTP
    // socket and the client's address alone.
    virtual RtpTrackTarget GetVideoTarget() const {
        return RtpOnly(GetRtpVideoSocket(), GetVideoClientAddress(), GetVideoSendOptions());
    }
    virtual RtpTrackTarget GetAudioTarget() const {
        return RtpOnly(GetRtpAudioSocket(), GetAudioClientAddress(), GetAudioSendOptions());
    }

protected:
    static RtpTrackTarget RtpOnly(SOCKET socket, const SocketAddress& address, const RtpSendOptions& send) {
        RtpTrackTarget target;
        target.rtpSocket = socket;
        target.rtpAddress = address;
        target.send = send;
        return target;
    }
};
