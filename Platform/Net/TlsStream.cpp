/*
 * Runs one server-side TLS connection step by step. Handshake, Read and Write follow one path:
 * take the mutex, clear this thread's OpenSSL error queue, make one SSL call and let Finish turn
 * its return value into a Status.
 */
#include "Platform/Net/TlsStream.h"

#include <openssl/err.h>
#include <poll.h>

#include <cerrno>
#include <system_error>

// The member context is declared before ssl, so it is ready for SSL_new and outlives the
// connection. The other calls use ssl without a null check, so IsValid comes first.
TlsStream::TlsStream(std::shared_ptr<const TlsContext> tlsContext, SOCKET socket)
    : context(std::move(tlsContext)), ssl(SSL_new(context->Get())) {
    if (!ssl) return;
    if (SSL_set_fd(ssl.get(), socket) != 1) {
        ssl.reset();
        return;
    }
    SSL_set_accept_state(ssl.get());
}

TlsStream::Result TlsStream::Handshake() {
    std::lock_guard lock(mutex);
    // SSL_get_error also looks at the thread's error queue; an old entry would make a plain
    // WantRead look like a failure.
    ERR_clear_error();
    return Finish(SSL_do_handshake(ssl.get()), 0);
}

TlsStream::Result TlsStream::Read(std::span<uint8_t> buffer) {
    std::lock_guard lock(mutex);
    ERR_clear_error();
    size_t read = 0;
    const int returned = SSL_read_ex(ssl.get(), buffer.data(), buffer.size(), &read);
    return Finish(returned, read);
}

TlsStream::Result TlsStream::Write(std::span<const uint8_t> data) {
    std::lock_guard lock(mutex);
    ERR_clear_error();
    // After WantRead or WantWrite the next call must begin with the same bytes and be no shorter,
    // though the buffer may have moved.
    size_t written = 0;
    const int returned = SSL_write_ex(ssl.get(), data.data(), data.size(), &written);
    return Finish(returned, written);
}

bool TlsStream::HasBufferedInput() {
    std::lock_guard lock(mutex);
    // If a 16384-byte record is read into a 4096-byte buffer, 12288 bytes stay inside OpenSSL
    // while the socket may look idle.
    return SSL_pending(ssl.get()) > 0;
}

void TlsStream::Shutdown() {
    std::lock_guard lock(mutex);
    // A second SSL_shutdown would go on to the peer's close_notify, and one before the handshake
    // completes is an error.
    if (shutdownSent || !SSL_is_init_finished(ssl.get())) return;
    shutdownSent = true;
    ERR_clear_error();
    SSL_shutdown(ssl.get());  // best effort: the connection closes either way
    ERR_clear_error();
}

// The caller holds the mutex, which is not recursive, so this must not lock it.
TlsStream::Result TlsStream::Finish(int returned, size_t bytes) {
    if (returned == 1) return {Status::Ok, bytes};
    // Saved first, because the library calls that follow may change errno.
    const int systemError = errno;
    const int error = SSL_get_error(ssl.get(), returned);
    switch (error) {
        case SSL_ERROR_WANT_READ: return {Status::WantRead, 0};
        case SSL_ERROR_WANT_WRITE: return {Status::WantWrite, 0};
        case SSL_ERROR_ZERO_RETURN: return {Status::Closed, 0};
        default: break;
    }
    const unsigned long library = ERR_peek_last_error();
    ERR_clear_error();
    // A peer that closed without close_notify, or a reset: the connection is just gone.
    if (ERR_GET_REASON(library) == SSL_R_UNEXPECTED_EOF_WHILE_READING ||
        (error == SSL_ERROR_SYSCALL && library == 0 && (systemError == 0 || systemError == ECONNRESET))) {
        failureReason = "the peer closed the connection";
        return {Status::Closed, 0};
    }
    if (library != 0) {
        char text[256] = {};
        ERR_error_string_n(library, text, sizeof text);
        failureReason = text;
    } else {
        failureReason = std::string("socket error: ") + std::generic_category().message(systemError);
    }
    return {Status::Failed, 0};
}

std::string TlsStream::FailureReason() const {
    std::lock_guard lock(mutex);
    return failureReason;
}

std::string TlsStream::Description() const {
    std::lock_guard lock(mutex);
    return std::string(SSL_get_version(ssl.get())) + " " + SSL_get_cipher_name(ssl.get());
}

short TlsStream::PollEvents(Status status) {
    if (status == Status::WantRead) return POLLIN;
    if (status == Status::WantWrite) return POLLOUT;
    return 0;
}
