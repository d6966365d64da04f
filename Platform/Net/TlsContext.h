// A TLS server's settings: its certificate chain and private key, TLS 1.2 and
// 1.3 only with the library's default ciphers, no client certificate, no
// renegotiation. Loaded once before the server opens; every connection shares
// it read-only (OpenSSL's SSL_CTX may be used from several threads once set up).
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

class TlsContext {
public:
    // The loaded context, or null with `reason` saying which file could not be
    // used and why, in the library's words.
    static std::shared_ptr<const TlsContext> Load(const std::string& certificatePath, const std::string& keyPath,
                                                  std::string& reason);
    ~TlsContext() = default;
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* Get() const { return context.get(); }
    // SHA-256 of the certificate's DER form, as colon-separated upper-case hex pairs.
    const std::string& Fingerprint() const { return fingerprint; }
    // The certificate's notAfter is in the past: clients that check it refuse the handshake.
    bool HasExpired() const { return expired; }

private:
    struct ContextFree {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    TlsContext() = default;

    std::unique_ptr<SSL_CTX, ContextFree> context;
    std::string fingerprint;
    bool expired = false;
};
