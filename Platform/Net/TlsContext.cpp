#include "Platform/Net/TlsContext.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509err.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

// The library's reason for the last failure on this thread, or the fallback.
std::string LibraryReason(const char* fallback) {
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    if (error == 0) return fallback;
    char text[256] = {};
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

// Whether the file can be opened at all, so that "permission denied" is said
// as such rather than as the library's "system lib".
bool Readable(const std::string& path, std::string& reason) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        reason = "cannot read " + path + ": " + std::generic_category().message(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

std::string FingerprintOf(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return "";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0) text += ':';
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace

std::shared_ptr<const TlsContext> TlsContext::Load(const std::string& certificatePath, const std::string& keyPath,
                                                   std::string& reason) {
    ERR_clear_error();
    if (!Readable(certificatePath, reason) || !Readable(keyPath, reason)) return nullptr;
    std::shared_ptr<TlsContext> loaded(new TlsContext());
    loaded->context.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = loaded->context.get();
    if (ctx == nullptr) {
        reason = "cannot set up TLS: " + LibraryReason("out of memory");
        return nullptr;
    }
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        reason = "cannot limit TLS to versions 1.2 and 1.3: " + LibraryReason("unknown error");
        return nullptr;
    }
    // A client may neither renegotiate (a cheap way to make the server work)
    // nor present a certificate; Digest says who it is.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // Writes behave like send(): part of a buffer may go, and the rest is
    // offered again from wherever the caller's queue keeps it.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    if (SSL_CTX_use_certificate_chain_file(ctx, certificatePath.c_str()) != 1) {
        reason = "no usable certificate in " + certificatePath + ": " + LibraryReason("unreadable");
        return nullptr;
    }
    // The library compares the key with the certificate as it loads it.
    if (SSL_CTX_use_PrivateKey_file(ctx, keyPath.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx) != 1) {
        if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
            ERR_clear_error();
            reason = "the key in " + keyPath + " does not belong to the certificate in " + certificatePath;
        } else {
            reason = "no usable private key in " + keyPath + ": " + LibraryReason("unreadable");
        }
        return nullptr;
    }
    X509* certificate = SSL_CTX_get0_certificate(ctx);
    loaded->fingerprint = FingerprintOf(certificate);
    loaded->expired = X509_cmp_current_time(X509_get0_notAfter(certificate)) < 0;
    return loaded;
}
