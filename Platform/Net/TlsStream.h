// The server side of one TLS connection over a non-blocking socket that the
// owner keeps open for the stream's life. Handshake, Read and Write never
// block: each says what it waits for, and the caller polls the socket for that
// (PollEvents). Read and Handshake run on the RTSP server thread, Write also
// on the connection's media writer thread: every use of the SSL object holds
// `mutex`, since OpenSSL allows no two calls on one connection at once.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "Platform/Net/SocketTypes.h"
#include "Platform/Net/TlsContext.h"

class TlsStream {
public:
    enum class Status {
        Ok,         // done; `bytes` says how many were read or written
        WantRead,   // call again once the socket is readable
        WantWrite,  // call again once the socket is writable
        Closed,     // the peer ended the connection (with or without close_notify)
        Failed,     // a protocol or socket error; FailureReason says which
    };
    struct Result {
        Status status = Status::Failed;
        size_t bytes = 0;
    };

    // A stream over `socket`, which must be non-blocking; IsValid is false
    // when the library could not make one.
    TlsStream(std::shared_ptr<const TlsContext> context, SOCKET socket);
    ~TlsStream() = default;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    bool IsValid() const { return ssl != nullptr; }
    // One step of the server's handshake; Ok once it is complete.
    Result Handshake();
    Result Read(std::span<uint8_t> buffer);
    // Writes a part of `data` (TLS records of up to 16 KiB), like send().
    Result Write(std::span<const uint8_t> data);
    // Decrypted bytes that a poll of the socket would not show.
    bool HasBufferedInput();
    // Sends close_notify once, without waiting for the peer's.
    void Shutdown();
    // Why the last Failed came, in the library's words; never the peer's bytes.
    std::string FailureReason() const;
    // The negotiated version and cipher ("TLSv1.3 TLS_AES_256_GCM_SHA384").
    std::string Description() const;

    // The poll events that a WantRead or WantWrite waits for; 0 for the others.
    static short PollEvents(Status status);

private:
    struct SslFree {
        void operator()(SSL* connection) const { SSL_free(connection); }
    };
    // Maps the result of an SSL_* call; keeps the reason of a failure.
    Result Finish(int returned, size_t bytes);

    std::shared_ptr<const TlsContext> context;
    mutable std::mutex mutex;
    std::unique_ptr<SSL, SslFree> ssl;
    std::string failureReason;
    bool shutdownSent = false;
};
