// The host's TLS options: --tls-cert, --tls-key and --make-certificate.
#include <gtest/gtest.h>

#include "Host/HostOptions.h"

namespace {

TEST(HostTlsOptionsTest, ParsedValuesAndMistakes) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
        const char* folder;
        // Rows that leave out certificate and key expect both to be empty. So the two rows that
        // give just one half of the pair also check that the half is not kept: "--tls-cert c.crt"
        // on its own must leave TlsCertificate() empty beside its error.
        const char* certificate = "";
        const char* key = "";
    };
    // A value may follow its option as the next argument or after an equals sign, and the first
    // row mixes both. An empty value after the sign counts as missing.
    const Case cases[] = {
        {{"--tls-cert", "/etc/n/c.crt", "--tls-key=/etc/n/c.key"}, "", "", "/etc/n/c.crt", "/etc/n/c.key"},
        {{"--tls-cert", "c.crt"}, "--tls-cert needs --tls-key PATH", ""},
        {{"--tls-key", "c.key"}, "--tls-key needs --tls-cert PATH", ""},
        {{"--tls-cert", "c.crt", "--tls-key"}, "--tls-key needs a value", ""},
        {{"--make-certificate", "/etc/nuvstream"}, "", "/etc/nuvstream"},
        {{"--make-certificate=/tmp/x"}, "", "/tmp/x"},
        // Nothing is streamed, so the media choices do not matter.
        {{"--no-video", "--no-audio", "--make-certificate", "d"}, "", "d"},
        {{"--make-certificate"}, "--make-certificate needs a value", ""},
        {{"--make-certificate="}, "--make-certificate needs a value", ""},
    };
    for (const Case& c : cases) {
        // back() needs a non-empty list, so a row without arguments cannot be added here.
        SCOPED_TRACE(c.args.back());
        const HostOptions options = HostOptions::Parse(c.args);
        EXPECT_EQ(options.Error(), c.error);
        EXPECT_EQ(options.MakeCertificateFolder(), c.folder);
        EXPECT_EQ(options.TlsCertificate(), c.certificate);
        EXPECT_EQ(options.TlsKey(), c.key);
    }
}

}  // namespace
