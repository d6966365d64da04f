// The host's self-signed certificate, read back with OpenSSL: names,
// addresses, validity, key protection, fingerprint, and the checks of
// --tls-cert/--tls-key files.
#include "Host/HostCertificate.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using CertificatePtr = std::unique_ptr<X509, X509Free>;

CertificatePtr ReadCertificate(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return nullptr;
    CertificatePtr certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return certificate;
}

class HostCertificateTest : public testing::Test {
protected:
    void TearDown() override { std::filesystem::remove_all(folder); }

    const std::string folder = testing::TempDir() + "nuv-cert-" + std::to_string(::getpid());
    const HostCertificate::Identity identity{{"camera-host", "localhost"}, {"127.0.0.1", "192.168.1.20", "::1"}};
};

TEST_F(HostCertificateTest, MadeFilesReadBackWithTheLibrary) {
    const HostCertificate::Files made = HostCertificate::Make(folder + "/nested", identity);
    ASSERT_EQ(made.error, "");
    struct stat keyStat {};
    ASSERT_EQ(::stat(made.keyPath.c_str(), &keyStat), 0);
    EXPECT_EQ(keyStat.st_mode & 0777, 0600u);

    const CertificatePtr certificate = ReadCertificate(made.certificatePath);
    ASSERT_NE(certificate, nullptr);
    for (const std::string& name : identity.dnsNames) {
        EXPECT_EQ(X509_check_host(certificate.get(), name.c_str(), name.size(), 0, nullptr), 1) << name;
    }
    EXPECT_NE(X509_check_host(certificate.get(), "other-host", 0, 0, nullptr), 1);
    for (const std::string& address : identity.addresses) {
        EXPECT_EQ(X509_check_ip_asc(certificate.get(), address.c_str(), 0), 1) << address;
    }
    EXPECT_NE(X509_check_ip_asc(certificate.get(), "10.0.0.1", 0), 1);
    // Valid now, for kValidDays, and its own issuer: a viewer's CA file.
    EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(certificate.get())), 0);
    int days = 0;
    int seconds = 0;
    ASSERT_EQ(
        ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate.get()), X509_get0_notAfter(certificate.get())),
        1);
    EXPECT_EQ(days, HostCertificate::kValidDays);
    EXPECT_EQ(X509_check_issued(certificate.get(), certificate.get()), X509_V_OK);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_add_cert(store, certificate.get());
    X509_STORE_CTX_init(context, store, certificate.get(), nullptr);
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
    EXPECT_EQ(X509_verify_cert(context), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);

    const HostCertificate::Files inspected = HostCertificate::Inspect(made.certificatePath, made.keyPath);
    EXPECT_EQ(inspected.error, "");
    EXPECT_FALSE(inspected.expired);
    EXPECT_EQ(inspected.fingerprint, made.fingerprint);
    EXPECT_EQ(made.fingerprint.size(), 32u * 3 - 1);  // 32 hex pairs, colon-separated
}

TEST_F(HostCertificateTest, ExistingFilesAreNeverReplaced) {
    ASSERT_EQ(HostCertificate::Make(folder, identity).error, "");
    std::ifstream keyFile(folder + "/" + HostCertificate::kKeyFile);
    const std::string key((std::istreambuf_iterator<char>(keyFile)), std::istreambuf_iterator<char>());
    const HostCertificate::Files again = HostCertificate::Make(folder, identity);
    EXPECT_NE(again.error.find("exists"), std::string::npos) << again.error;
    std::ifstream keyAfter(folder + "/" + HostCertificate::kKeyFile);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(keyAfter)), std::istreambuf_iterator<char>()), key);
}

TEST_F(HostCertificateTest, ExpiredCertificateIsReported) {
    const HostCertificate::Files made = HostCertificate::Make(folder, identity, 1, -3 * 24 * 3600);
    ASSERT_EQ(made.error, "");
    const HostCertificate::Files inspected = HostCertificate::Inspect(made.certificatePath, made.keyPath);
    EXPECT_EQ(inspected.error, "");
    EXPECT_TRUE(inspected.expired);
}

TEST_F(HostCertificateTest, UnusableFilesAreNamedWithTheReason) {
    const HostCertificate::Files first = HostCertificate::Make(folder + "/a", identity);
    const HostCertificate::Files second = HostCertificate::Make(folder + "/b", identity);
    ASSERT_EQ(first.error + second.error, "");
    const std::string garbage = folder + "/garbage.pem";
    std::ofstream(garbage) << "not a PEM file\n";
    struct Case {
        std::string certificate;
        std::string key;
        std::string expected;
    };
    const Case cases[] = {
        {folder + "/missing.crt", first.keyPath, "cannot read " + folder + "/missing.crt: No such file"},
        {first.certificatePath, folder + "/missing.key", "cannot read " + folder + "/missing.key: No such file"},
        {garbage, first.keyPath, "no PEM certificate in " + garbage},
        {first.certificatePath, garbage, "no PEM private key in " + garbage},
        // A certificate given as its key is no key either.
        {first.certificatePath, first.certificatePath, "no PEM private key in " + first.certificatePath},
        {first.certificatePath, second.keyPath, "the key in " + second.keyPath + " does not belong to"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        const HostCertificate::Files inspected = HostCertificate::Inspect(c.certificate, c.key);
        EXPECT_EQ(inspected.error.rfind(c.expected, 0), 0u) << inspected.error;
        EXPECT_EQ(inspected.fingerprint, "");
    }
}

TEST(HostCertificateIdentityTest, ThisMachineHasLocalhostAndTheLoopback) {
    const HostCertificate::Identity identity = HostCertificate::ThisMachine();
    EXPECT_NE(std::find(identity.dnsNames.begin(), identity.dnsNames.end(), "localhost"), identity.dnsNames.end());
    EXPECT_NE(std::find(identity.addresses.begin(), identity.addresses.end(), "127.0.0.1"), identity.addresses.end());
}

}  // namespace
