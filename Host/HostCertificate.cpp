/*
 * Makes and checks the certificate and key used for TLS. ThisMachine collects names and addresses,
 * Make turns them into a P-256 key and a certificate signed with that key and writes both as PEM,
 * and Inspect reads such a pair back and checks that they match. Failures travel as text in
 * Files::error, partly taken from OpenSSL's per-thread error queue, so the queue is cleared before
 * work starts and after each message is built. OpenSSL objects and open files are held by
 * unique_ptr, which lets every early return release them.
 */
#include "HostCertificate.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "LocalAddresses.h"

namespace {

// The free function is a template argument, so the deleter has no state and each OpenSSL type gets
// its own smart pointer type.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// The result of fclose is dropped here, which suits reading and early returns. Files being written
// are closed through Finish, where that result counts.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Adds the newest OpenSSL error to the message and empties the queue, so that the next failure
// does not report this one. With an empty queue, as after a plain disk error, the message is
// `what` alone.
std::string LibraryError(const std::string& what) {
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    if (error == 0) return what;
    char text[256] = {};
    ERR_error_string_n(error, text, sizeof text);
    return what + ": " + text;
}

// Only the first pair goes without a colon: bytes 0A FF become "0A:FF". A SHA-256 digest has 32
// bytes and so gives 95 characters. The result is empty if hashing fails.
std::string Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return "";
    std::string text;
    // Room for a colon, two digits and the terminating zero.
    char pair[4];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : ":%02X", digest[i]);
        text += pair;
    }
    return text;
}

// Letters, digits, hyphens and dots only: a host name a certificate can carry.
bool IsDnsName(const std::string& name) {
    // Up to 253 characters pass. A host called "my_pc" fails on the underscore, and ThisMachine
    // then leaves it out.
    return !name.empty() && name.size() < 254 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

// Takes ownership of `value` whether it succeeds or not, so callers must not free it afterwards. A
// null value is a failure, which lets them pass the result of an allocation unchecked.
bool AddName(GENERAL_NAMES* names, int type, ASN1_STRING* value) {
    if (value == nullptr) return false;
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (name == nullptr) {
        ASN1_STRING_free(value);
        return false;
    }
    // From here `name` owns `value`, and freeing the name frees both. After a successful push the
    // list owns the name.
    GENERAL_NAME_set0_value(name, type, value);
    if (sk_GENERAL_NAME_push(names, name) == 0) {
        GENERAL_NAME_free(name);
        return false;
    }
    return true;
}

// The subjectAltName of the identity, built field by field so that no name
// is read as extension syntax.
bool AddSubjectAltNames(X509* certificate, const HostCertificate::Identity& identity) {
    NamesPtr names(GENERAL_NAMES_new());
    if (!names) return false;
    for (const std::string& dns : identity.dnsNames) {
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        if (text != nullptr && ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size())) != 1) {
            ASN1_STRING_free(text);
            // The null makes AddName report the failure, so there is a single exit for this entry.
            text = nullptr;
        }
        if (!AddName(names.get(), GEN_DNS, text)) return false;
    }
    for (const std::string& address : identity.addresses) {
        // Text that is not an IP address gives null, and one such entry fails the whole
        // certificate instead of being skipped.
        if (!AddName(names.get(), GEN_IPADD, a2i_IPADDRESS(address.c_str()))) return false;
    }
    // The list is encoded into the certificate, not handed over, so `names` still frees it.
    return X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, 0) == 1;
}

// `value` is read as OpenSSL extension syntax, so pass fixed strings only; names from the machine
// go through AddSubjectAltNames. X509_add_ext stores a copy, and -1 appends it at the end.
bool AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Builds and signs the certificate in memory. Null means some step failed; Make then words the
// reason from the OpenSSL error queue.
CertificatePtr SelfSigned(EVP_PKEY* key, const HostCertificate::Identity& identity, int validDays,
                          long validFromSeconds) {
    CertificatePtr certificate(X509_new());
    // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1) return nullptr;
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return nullptr;
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    const bool serialSet = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    if (!serialSet) return nullptr;
    // An identity with addresses only has no DNS name to use, hence the fixed fallback.
    const std::string commonName = identity.dnsNames.empty() ? "nuvstream" : identity.dnsNames.front();
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    // `subject` points into the certificate and is not freed here. It must be filled before it is
    // copied as the issuer, since equal names are what make the certificate self-issued.
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), subject) != 1)
        return nullptr;
    // Both ends are shifted by the same offset, so the validity stays validDays long. With
    // validDays 1 and validFromSeconds -172800 it began two days ago and ended yesterday.
    if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validFromSeconds) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), validDays, validFromSeconds, nullptr) == nullptr ||
        X509_set_pubkey(certificate.get(), key) != 1)
        return nullptr;
    // Its own issuer: viewers give this file as their CA file.
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    // The order matters: the subject key identifier is a hash of the public key set above, and the
    // authority key identifier copies it from the issuer, which is this same certificate.
    if (!AddExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(certificate.get(), &context, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
        !AddExtension(certificate.get(), &context, NID_ext_key_usage, "serverAuth") ||
        !AddExtension(certificate.get(), &context, NID_subject_key_identifier, "hash") ||
        !AddExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always") ||
        !AddSubjectAltNames(certificate.get(), identity))
        return nullptr;
    // Signing comes last because the signature covers all the fields above; a later change would
    // invalidate it.
    if (X509_sign(certificate.get(), key, EVP_sha256()) == 0) return nullptr;
    return certificate;
}

// Creates `path` with `mode` for writing; fails when it exists.
FilePtr CreateExclusive(const std::string& path, mode_t mode, std::string& error) {
    // O_EXCL makes the existence check and the creation one step, and the mode applies from the
    // start, so the key is at no moment readable by others.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    ::fchmod(fd, mode);  // whatever the umask let through
    // On success the stream owns the descriptor and closes it; on failure it has to be closed by
    // hand.
    FilePtr file(::fdopen(fd, "w"));
    if (!file) {
        ::close(fd);
        error = "cannot write " + path + ": " + std::strerror(errno);
    }
    return file;
}

// Closes the file before judging it, because buffered data may fail to reach the disk only then.
// release keeps the deleter from closing it a second time. A file that was not written completely
// is removed, so that it does not block the next attempt.
bool Finish(FilePtr file, const std::string& path, bool written, std::string& error) {
    const bool closed = std::fclose(file.release()) == 0;
    if (written && closed) return true;
    error = LibraryError("cannot write " + path);
    std::remove(path.c_str());
    return false;
}

// Leaves both files or neither of its own: an existing certificate stops it before the key is
// created, and a certificate that cannot be written takes the new key with it. The result is the
// error text, empty on success.
std::string WriteFiles(const HostCertificate::Files& files, EVP_PKEY* key, X509* certificate) {
    std::string error;
    if (std::filesystem::exists(files.certificatePath)) return files.certificatePath + " exists; not replaced";
    FilePtr keyFile = CreateExclusive(files.keyPath, 0600, error);
    if (!keyFile) return error;
    // The null cipher leaves the key unencrypted, so reading it needs no passphrase; the 0600 mode
    // is what protects it.
    const bool keyWritten = PEM_write_PrivateKey(keyFile.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (!Finish(std::move(keyFile), files.keyPath, keyWritten, error)) return error;
    FilePtr certificateFile = CreateExclusive(files.certificatePath, 0644, error);
    if (!certificateFile) {
        std::remove(files.keyPath.c_str());
        return error;
    }
    const bool certificateWritten = PEM_write_X509(certificateFile.get(), certificate) == 1;
    if (!Finish(std::move(certificateFile), files.certificatePath, certificateWritten, error)) {
        std::remove(files.keyPath.c_str());
        return error;
    }
    return "";
}

}  // namespace

HostCertificate::Identity HostCertificate::ThisMachine() {
    Identity identity;
    char hostName[HOST_NAME_MAX + 1] = {};
    // One byte is held back from gethostname so that the zeroed buffer ends in a zero even when
    // the name is cut short.
    if (::gethostname(hostName, sizeof hostName - 1) == 0 && IsDnsName(hostName) &&
        std::string(hostName) != "localhost")
        identity.dnsNames.emplace_back(hostName);
    // Added in every case, so the DNS list is never empty. It comes after the host name because
    // SelfSigned takes the first entry as the common name.
    identity.dnsNames.emplace_back("localhost");
    for (const LocalAddress& address : LocalAddresses::Read()) {
        // A link-local address names no one beyond its link.
        if (!address.up || address.linkLocal) continue;
        // The same address can turn up on more than one interface; it is listed once, in the order
        // read.
        if (std::find(identity.addresses.begin(), identity.addresses.end(), address.text) == identity.addresses.end())
            identity.addresses.push_back(address.text);
    }
    return identity;
}

HostCertificate::Files HostCertificate::Make(const std::string& folder, const Identity& identity, int validDays,
                                             long validFromSeconds) {
    Files files;
    // The paths are set before anything can fail, so the caller has them along with an error.
    files.certificatePath = (std::filesystem::path(folder) / kCertificateFile).string();
    files.keyPath = (std::filesystem::path(folder) / kKeyFile).string();
    std::error_code made;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(folder, made);
    if (made) {
        files.error = "cannot create " + folder + ": " + made.message();
        return files;
    }
    ERR_clear_error();
    // P-256: every TLS client has it, and its handshake costs a fraction of RSA's.
    const KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        files.error = LibraryError("cannot make a key");
        return files;
    }
    const CertificatePtr certificate = SelfSigned(key.get(), identity, validDays, validFromSeconds);
    if (!certificate) {
        files.error = LibraryError("cannot make the certificate");
        return files;
    }
    files.error = WriteFiles(files, key.get(), certificate.get());
    // The fingerprint is filled in only once both files are written, so it never describes a pair
    // that is not on disk.
    if (files.error.empty()) files.fingerprint = Fingerprint(certificate.get());
    return files;
}

HostCertificate::Files HostCertificate::Inspect(const std::string& certificatePath, const std::string& keyPath) {
    Files files{certificatePath, keyPath, "", false, ""};
    ERR_clear_error();
    FilePtr certificateFile(std::fopen(certificatePath.c_str(), "rb"));
    if (!certificateFile) {
        files.error = "cannot read " + certificatePath + ": " + std::strerror(errno);
        return files;
    }
    // Reads the first certificate in the file. In a chain file that has to be the server's own, as
    // the key check, fingerprint and expiry below all concern this one.
    const CertificatePtr certificate(PEM_read_X509(certificateFile.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        files.error = LibraryError("no PEM certificate in " + certificatePath);
        return files;
    }
    FilePtr keyFile(std::fopen(keyPath.c_str(), "rb"));
    if (!keyFile) {
        files.error = "cannot read " + keyPath + ": " + std::strerror(errno);
        return files;
    }
    // With no callback given, OpenSSL asks for the passphrase on the terminal if the key is
    // encrypted.
    const KeyPtr key(PEM_read_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr));
    if (!key) {
        files.error = LibraryError("no PEM private key in " + keyPath);
        return files;
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        files.error = "the key in " + keyPath + " does not belong to the certificate in " + certificatePath;
        return files;
    }
    files.fingerprint = Fingerprint(certificate.get());
    // Expiry is a flag and not an error: an expired pair that matches still comes back with its
    // fingerprint and an empty `error`.
    files.expired = X509_cmp_current_time(X509_get0_notAfter(certificate.get())) < 0;
    return files;
}
