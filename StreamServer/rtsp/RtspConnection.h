// One client's RTSP connection: its socket, its TLS stream (RTSPS), the
// bytes not yet framed into requests and the peer's facts. While it asks for
// a session (in the lobby) it also carries its own request engine (nonce,
// tracks it set up) and what it has used of the log; the one that takes the
// session stays the session's connection. The socket is used only through
// the receives and sends here, the seam a secured transport wraps. Lives on
// the RTSP server thread; the TLS stream is shared with the connection's
// media writer, which TlsStream allows.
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
    // One receive; the framer keeps what does not yet form a request.
    static constexpr int kReceiveBufferSize = 4096;
    static constexpr int kReceiveTimeoutMs = 1000;
    // After a refused request: how long and how much of the rest is read away before closing.
    static constexpr int kLingerMs = 1000;
    static constexpr int kLingerPollMs = 200;
    static constexpr size_t kLingerBytes = size_t{256} * 1024;
    static constexpr int kSendWaitMs = 1000;
    // TCP keep-alive: a vanished peer is noticed after about 10 + 3 * 5 s.
    static constexpr int kKeepAliveIdleS = 10;
    static constexpr int kKeepAliveIntervalS = 5;
    static constexpr int kKeepAliveProbes = 3;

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

    // A connection just accepted: receives time out after kReceiveTimeoutMs,
    // and TCP keep-alive notices a peer that vanished.
    static void Configure(SOCKET fd);

    // One receive into the framer, without waiting (the lobby's).
    Received Receive();
    // One receive of the session's connection into buffer: recv()'s result
    // (EAGAIN while TLS waits for the socket); a broken TLS record is logged
    // and reads as a close, since it ends this connection, never the server.
    ssize_t Read(char* buffer, size_t size);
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
    // The same for the session's connection, with a log line when it fails.
    bool SendAnswer(const std::string& bytes);
    // After a refused request on the session's connection: ends the sending
    // side, reads the rest away (up to kLingerBytes and kLingerMs) and
    // closes, so that the close does not reset the connection and destroy
    // the answer before the client reads it.
    void CloseAfterRefusal();
    // Ends TLS, when there is one, and closes the socket.
    void Close();
    // Writes all of bytes to fd, through stream when there is one (then
    // waiting for room up to kSendWaitMs); false when that fails.
    static bool SendAll(SOCKET fd, TlsStream* stream, std::string_view bytes);
    // Decrypted bytes a poll of the socket would not show.
    bool HasBufferedInput() const { return tls && tls->HasBufferedInput(); }
    std::shared_ptr<TlsStream> TakeTls() { return std::move(tls); }
    const std::shared_ptr<TlsStream>& Tls() const { return tls; }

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
