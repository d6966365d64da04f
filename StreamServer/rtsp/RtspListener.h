// The RTSP server's door: the listening socket on port 8086, kept from the
// first session to the last (a viewer that connects between two sessions
// waits in its queue for the next one), the accept, the TLS handshake that
// comes first on an encrypted port (RtspTlsHandshaker), and the lobby of
// connections that ask for the session until one takes it (RtspLobby). A
// connection that finds the lobby full is answered 503 (RtspBusyRefuser), or
// only closed when it is encrypted: the refusal speaks plain RTSP. Lives on
// the RTSP server thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Net/Socket.h"
#include "Platform/Net/SocketAddress.h"
#include "Platform/Net/TlsContext.h"
#include "Platform/Threading/WakeFd.h"
#include "StreamCommon/ErrorCode.h"
#include "StreamServer/rtsp/RtspClientWaiter.h"
#include "StreamServer/rtsp/RtspConnection.h"
#include "StreamServer/rtsp/RtspExchangeLog.h"
#include "StreamServer/rtsp/RtspLobby.h"
#include "StreamServer/rtsp/RtspLoginThrottle.h"
#include "StreamServer/rtsp/RtspRequestProcessor.h"
#include "StreamServer/rtsp/RtspTlsHandshaker.h"

class RtspListener {
public:
    static constexpr uint16_t kRtspPort = 8086;
    static constexpr int kListenBacklog = 5;
    // A backstop: a stop ends the wait for a client at once.
    static constexpr int kAcceptPollMs = 1000;

    // The request engine's facts for a connection that joins the lobby.
    using FactsFor = std::function<RtspRequestProcessor::SessionFacts(const RtspConnection::Peer&)>;

    // log: shared with the session; throttle: its summary is logged while waiting.
    RtspListener(RtspExchangeLog& log, RtspLoginThrottle& throttle) : log(log), throttle(throttle), lobby(log) {}

    // RTSPS: every connection completes its TLS handshake within handshakeMs
    // (0: RtspTlsHandshaker's) before it may ask for anything. Set before use.
    void Encrypt(std::shared_ptr<const TlsContext> context, int handshakeMs);
    bool Encrypted() const { return tlsHandshaker != nullptr; }
    // How long a connection has to take the session; shorter in tests.
    void SetRequestPhaseMs(int milliseconds) { lobby.SetRequestPhaseMs(milliseconds); }

    // Opens the listening socket on address (unset: every address, IPv6 and
    // IPv4 alike) unless it is open.
    ErrorCode EnsureListening(const SocketAddress& address);
    SOCKET Fd() const { return listenSocket.Get(); }
    void Close() { listenSocket.Close(); }

    // Accepts connections and serves the lobby until one takes the session
    // (Success, *winner set), stopped() is true when stopWake wakes the wait
    // (NetworkError, not logged), or the listening socket fails.
    ErrorCode WaitForSession(WakeFd& stopWake, const std::function<bool()>& stopped, const FactsFor& factsFor,
                             RtspLobby::Winner* winner);
    // Once one took the session: the handshakes under way and the encrypted
    // connections are closed, the plain ones go to waiter to be answered 503
    // at their next request.
    void RefuseTheOthers(RtspClientWaiter& waiter);
    // The lobby's connections' facts name a session's RTP ports: the next
    // session starts afresh.
    void CloseConnections() { lobby.CloseAll(); }

private:
    ErrorCode OpenListenSocket(const SocketAddress& chosen);
    // Accepts one waiting connection into the lobby, or refuses it when the lobby is full.
    ErrorCode AcceptIntoLobby(const std::function<bool()>& stopped, const FactsFor& factsFor);
    // A connection ready for requests (stream: its TLS, once the handshake is
    // complete; null for plain RTSP) joins the lobby, or is refused when it is full.
    void AdmitToLobby(Socket accepted, const SocketAddress& peer, std::shared_ptr<TlsStream> stream,
                      const FactsFor& factsFor);

    RtspExchangeLog& log;
    RtspLoginThrottle& throttle;
    Socket listenSocket;
    // RTSPS only: the handshake of each accepted connection.
    std::unique_ptr<RtspTlsHandshaker> tlsHandshaker;
    RtspLobby lobby;
};
