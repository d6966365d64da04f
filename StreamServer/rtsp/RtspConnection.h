// One client's RTSP connection while it asks for a session: its socket, the
// bytes not yet framed into requests, its own request engine (nonce, tracks
// it set up) and the peer's facts. The socket is used only through Receive
// and Send, the seam a secured transport wraps. Lives on the RTSP server
// thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Net/Socket.h"
#include "Platform/Net/TlsStream.h"
#include "StreamServer/rtsp/RtspExchangeLog.h"
#include "StreamServer/rtsp/RtspFramer.h"
#include "StreamServer/rtsp/RtspRequestProcessor.h"

class RtspConnection {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kLingerBytes = size_t{256} * 1024;
    static constexpr int kSendWaitMs = 1000;

    struct Peer {
        std::string clientIp;
        std::string clientPort;
        std::string serverIp;
        std::string serverPort;
    };

    enum class Received {
        Bytes,       // appended to the framer
        NothingYet,  // interrupted or would block
        Closed,      // an orderly close, a reset or a failure: the connection is over
    };

    // tls: the connection's encrypted stream, or none for plain RTSP.
    RtspConnection(Socket socket, std::shared_ptr<TlsStream> tls, Peer peer, Clock::time_point connectedAt)
        : socket(std::move(socket)), tls(std::move(tls)), peer(std::move(peer)), connectedAt(connectedAt) {}

    // One receive into the framer.
    Received Receive();
    // Ends the sending side; what arrives after is read away and dropped
    // (Discard), so that closing with bytes unread does not reset the
    // connection and destroy the last answer before the client reads it.
    void EndSending(Clock::time_point until);
    // One receive, dropped; false when the connection is done with (closed,
    // kLingerBytes read, or its time up at now).
    bool Discard(Clock::time_point now);
    bool Draining() const { return draining; }
    // The whole answer, or false when the peer is gone.
    bool Send(std::string_view bytes) { return SendAll(socket.Get(), tls.get(), bytes); }
    // Writes all of bytes to fd, through stream when there is one (then
    // waiting for room up to kSendWaitMs); false when that fails.
    static bool SendAll(SOCKET fd, TlsStream* stream, std::string_view bytes);
    // Decrypted bytes a poll of the socket would not show.
    bool HasBufferedInput() const { return tls && tls->HasBufferedInput(); }
    std::shared_ptr<TlsStream> TakeTls() { return std::move(tls); }

    SOCKET Fd() const { return socket.Get(); }
    Socket TakeSocket() { return std::move(socket); }
    const Peer& GetPeer() const { return peer; }
    Clock::time_point ConnectedAt() const { return connectedAt; }

    RtspFramer framer;
    RtspRequestProcessor processor;
    RtspExchangeLog::Budget logBudget;
    // An answer held back (too many failed logins at once) and when it goes;
    // nothing more is read from the connection until then.
    std::string heldAnswer;
    Clock::time_point holdUntil{};
    bool closeAfterHeld = false;

private:
    bool draining = false;
    Clock::time_point drainUntil{};
    size_t drained = 0;
    Socket socket;
    std::shared_ptr<TlsStream> tls;
    Peer peer;
    Clock::time_point connectedAt;
};
