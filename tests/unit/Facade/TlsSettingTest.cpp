// The RTSPS setting of both interfaces: usable files accepted while closed,
// unusable ones refused with 104502, every change refused while open.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Facade/StreamServer.h"
#include "Host/HostCertificate.h"
#include "nuv_stream_server.h"
#include "tests/unit/Facade/FacadeServerTest.h"

namespace {

class TlsSettingTest : public FacadeServerTest {
protected:
    void SetUp() override {
        FacadeServerTest::SetUp();
        files = HostCertificate::Make(folder, {{"localhost"}, {"127.0.0.1"}});
        other = HostCertificate::Make(folder + "/other", {{"localhost"}, {}});
        ASSERT_EQ(files.error + other.error, "");
    }
    void TearDown() override {
        nuv_stream_server_set_tls(nullptr, nullptr);
        nuv_stream_server_close();
        std::filesystem::remove_all(folder);
        FacadeServerTest::TearDown();
    }

    const std::string folder = testing::TempDir() + "nuv-facade-tls-" + std::to_string(::getpid());
    HostCertificate::Files files;
    HostCertificate::Files other;
};

TEST_F(TlsSettingTest, FilesAreCheckedWhenSet) {
    const std::string missing = folder + "/missing.key";
    EXPECT_EQ(nuv_stream_server_set_tls(files.certificatePath.c_str(), files.keyPath.c_str()), 100000);
    EXPECT_EQ(nuv_stream_server_set_tls(files.certificatePath.c_str(), missing.c_str()), 104502);
    EXPECT_EQ(nuv_stream_server_set_tls(files.certificatePath.c_str(), other.keyPath.c_str()), 104502);
    EXPECT_EQ(nuv_stream_server_set_tls(files.keyPath.c_str(), files.keyPath.c_str()), 104502);
    EXPECT_EQ(nuv_stream_server_set_tls(files.certificatePath.c_str(), nullptr), 104502);
    EXPECT_EQ(nuv_stream_server_set_tls(nullptr, nullptr), 100000);  // off
    EXPECT_EQ(nuv_stream_server_set_tls("", "ignored"), 100000);     // off
}

TEST_F(TlsSettingTest, RefusedWhileOpenInBothInterfaces) {
    WrapperCLI::StreamServer server;
    EXPECT_EQ(server.SetTls(files.certificatePath, files.keyPath), 100000);
    ASSERT_EQ(server.Open(true, true), 100000);
    EXPECT_EQ(server.SetTls("", ""), 104500);
    EXPECT_EQ(nuv_stream_server_set_tls(nullptr, nullptr), 104500);
    EXPECT_EQ(server.Close(), 100000);
    EXPECT_EQ(server.SetTls("", ""), 100000);
}

}  // namespace
