// The moves of the host-visible status that the RTSP thread makes as a
// session goes on. The status itself belongs to the server above; the RTSP
// layer reaches it only through this. Each move returns true when it changed
// the status, false when the status does not allow it (nothing changes then).
#pragma once

#include <string>

#include "StreamCommon/ErrorCode.h"

class SessionStatusMoves {
public:
    virtual bool GoToListening(ErrorCode code) = 0;
    virtual bool GoToConnected(const std::string& ip) = 0;
    virtual bool GoToStreaming(const std::string& ip) = 0;
    virtual bool GoToPaused(const std::string& ip) = 0;

protected:
    SessionStatusMoves() = default;
    ~SessionStatusMoves() = default;
    SessionStatusMoves(const SessionStatusMoves&) = default;
    SessionStatusMoves& operator=(const SessionStatusMoves&) = default;
};
