// Sends RTP datagrams from a UDP socket and logs failed sends at a bounded
// rate: a client that vanished (ECONNREFUSED on loopback) fails every packet,
// and streaming must go on without flooding the log. The first failure is
// logged at once, later ones at most once per kLogIntervalMs together with the
// number left unlogged. Used on one sender thread.
#pragma once

#include <cstdint>

#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/SocketTypes.h"

class RtpPacketSender {
public:
    static constexpr int64_t kLogIntervalMs = 1000;

    // True when the datagram went out whole; otherwise logs
    // "<failureText>; error: <errno>" within the rate bound.
    bool Send(SOCKET socket, const SocketAddress& destination, const uint8_t* data, uint32_t size,
              const char* failureText, const char* function);

    // Logs a failed send (error: its errno, 0 for one sent in part) within
    // the rate bound.
    void LogFailure(int error, const char* failureText, const char* function);

    // Records a failure at nowMs; true when it is to be logged, with
    // *unlogged the failures dropped since the last logged one.
    bool NoteFailure(int64_t nowMs, uint32_t* unlogged);

private:
    bool anyLogged = false;
    int64_t lastLoggedMs = 0;
    uint32_t unloggedFailures = 0;
};
