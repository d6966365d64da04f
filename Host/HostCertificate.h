// The host's TLS files: a self-signed certificate and key made for a first
// start (--make-certificate), and the check of the files --tls-cert and
// --tls-key name, with the fingerprint a viewer compares. OpenSSL; main's
// thread only.
#pragma once

#include <string>
#include <vector>

class HostCertificate {
public:
    static constexpr const char* kCertificateFile = "nuvstream.crt";
    static constexpr const char* kKeyFile = "nuvstream.key";
    // Long enough for a device on a home network, short enough that clients
    // which limit a server certificate's life still take it.
    static constexpr int kValidDays = 825;

    // The names a certificate is made for: DNS names and IPv4/IPv6 addresses as text.
    struct Identity {
        std::vector<std::string> dnsNames;
        std::vector<std::string> addresses;
    };
    // What Make wrote or Inspect read; `error` is empty on success.
    struct Files {
        std::string certificatePath;
        std::string keyPath;
        // SHA-256 of the certificate, colon-separated upper-case hex pairs.
        std::string fingerprint;
        bool expired = false;
        std::string error;
    };

    // The machine's host name and "localhost", and the addresses of its
    // interfaces that are up (link-local IPv6 left out: it needs a zone).
    static Identity ThisMachine();
    // Writes folder/kCertificateFile and folder/kKeyFile (the key readable by
    // its owner only), making the folder when it is missing; never replaces
    // an existing file. validFromSeconds moves the start of the validity
    // (negative: in the past), so tests can make an expired certificate.
    static Files Make(const std::string& folder, const Identity& identity, int validDays = kValidDays,
                      long validFromSeconds = 0);
    // Reads both files and checks that the key belongs to the certificate.
    static Files Inspect(const std::string& certificatePath, const std::string& keyPath);
};
