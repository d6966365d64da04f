// The host's TLS options: --make-certificate.
#include <gtest/gtest.h>

#include "Host/HostOptions.h"

namespace {

TEST(HostTlsOptionsTest, ParsedValuesAndMistakes) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
        const char* folder;
    };
    const Case cases[] = {
        {{"--make-certificate", "/etc/nuvstream"}, "", "/etc/nuvstream"},
        {{"--make-certificate=/tmp/x"}, "", "/tmp/x"},
        // Nothing is streamed, so the media choices do not matter.
        {{"--no-video", "--no-audio", "--make-certificate", "d"}, "", "d"},
        {{"--make-certificate"}, "--make-certificate needs a value", ""},
        {{"--make-certificate="}, "--make-certificate needs a value", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const HostOptions options = HostOptions::Parse(c.args);
        EXPECT_EQ(options.Error(), c.error);
        EXPECT_EQ(options.MakeCertificateFolder(), c.folder);
    }
}

}  // namespace
