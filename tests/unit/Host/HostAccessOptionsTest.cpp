// The host's access options: --user, --password-file, --listen, and where the
// password comes from.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Host/HostOptions.h"
#include "Host/PasswordSource.h"

namespace {

TEST(HostAccessOptionsTest, AcceptedArguments) {
    struct Case {
        std::vector<std::string> args;
        const char* user;
        const char* passwordFile;
        const char* listen;
    };
    const Case cases[] = {
        {{}, "", "", ""},
        {{"--user", "viewer"}, "viewer", "", ""},
        {{"--user=viewer", "--password-file", "/run/pw"}, "viewer", "/run/pw", ""},
        {{"--password-file=/run/pw", "--user", "viewer"}, "viewer", "/run/pw", ""},
        {{"--listen", "127.0.0.1"}, "", "", "127.0.0.1"},
        {{"--listen=192.168.1.10", "--no-audio"}, "", "", "192.168.1.10"},
        {{"--listen", "::1"}, "", "", "::1"},
        {{"--listen=fe80::1%lo"}, "", "", "fe80::1%lo"},
    };
    for (const Case& c : cases) {
        const HostOptions options = HostOptions::Parse(c.args);
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(options.Error(), "");
        EXPECT_EQ(options.User(), c.user);
        EXPECT_EQ(options.PasswordFile(), c.passwordFile);
        EXPECT_EQ(options.ListenAddress(), c.listen);
    }
}

TEST(HostAccessOptionsTest, MistakesAreNamed) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    const Case cases[] = {
        {{"--user"}, "--user needs a value"},
        {{"--user="}, "--user needs a value"},
        {{"--listen"}, "--listen needs a value"},
        {{"--listen", "localhost"},
         "--listen takes a numeric IPv4 or IPv6 address (fe80::1%eth0 for a link-local one), not 'localhost'"},
        {{"--listen", "127.1"},
         "--listen takes a numeric IPv4 or IPv6 address (fe80::1%eth0 for a link-local one), not '127.1'"},
        {{"--listen", "[::1]"},
         "--listen takes a numeric IPv4 or IPv6 address (fe80::1%eth0 for a link-local one), not '[::1]'"},
        {{"--listen", "255.255.255.255"}, "--listen 255.255.255.255 is a broadcast address"},
        {{"--listen", "224.0.0.1"}, "--listen 224.0.0.1 is a multicast address"},
        {{"--listen", "ff02::1"}, "--listen ff02::1 is a multicast address"},
        {{"--listen", "fe80::1"}, "--listen fe80::1 is link-local: name its interface, as in fe80::1%eth0"},
        {{"--password-file", "/run/pw"}, "--password-file needs --user NAME"},
        {{"--user", "viewer", "--password", "s3cret"},
         "--password is not taken: the command line is visible to every user (ps); "
         "set NUV_RTSP_PASSWORD or use --password-file PATH"},
        {{"--password=s3cret"},
         "--password is not taken: the command line is visible to every user (ps); "
         "set NUV_RTSP_PASSWORD or use --password-file PATH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const HostOptions options = HostOptions::Parse(c.args);
        EXPECT_EQ(options.Error(), c.error);
        EXPECT_EQ(options.User(), "");
        EXPECT_EQ(options.ListenAddress(), "");
        // The refused password is not repeated back.
        EXPECT_EQ(options.Error().find("s3cret"), std::string::npos);
    }
}

class PasswordSourceTest : public testing::Test {
protected:
    // Also runs after tests that wrote no file; remove then merely fails and its result is
    // ignored.
    void TearDown() override { std::remove(path.c_str()); }

    // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of the
    // statement, so the text is on disk before Read opens it, and a second call replaces the
    // earlier content.
    void WriteFile(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    // The process id keeps test processes running side by side from sharing a file.
    std::string path = testing::TempDir() + "nuv-password-" + std::to_string(::getpid());
    std::string password;
    std::string error;
};

TEST_F(PasswordSourceTest, FileComesBeforeTheEnvironment) {
    WriteFile("from file\r\nsecond line\n");
    // Only the first line counts and its line ending is dropped, including the carriage return.
    ASSERT_TRUE(PasswordSource::Read(path, "from environment", password, error)) << error;
    EXPECT_EQ(password, "from file");
    // An empty path means that no file was named, which is what lets the environment value
    // through.
    ASSERT_TRUE(PasswordSource::Read("", "from environment", password, error)) << error;
    EXPECT_EQ(password, "from environment");
}

TEST_F(PasswordSourceTest, MissingPasswordIsAnError) {
    EXPECT_FALSE(PasswordSource::Read("", nullptr, password, error));
    EXPECT_EQ(error, "--user needs a password: set NUV_RTSP_PASSWORD or use --password-file PATH");
    // An empty environment value counts as missing, just like a null one.
    EXPECT_FALSE(PasswordSource::Read("", "", password, error));
    // A file that was named but cannot be read is an error; Read does not fall back to the
    // environment value.
    EXPECT_FALSE(PasswordSource::Read(path, "unused", password, error));
    EXPECT_EQ(error, "cannot read the password file '" + path + "': No such file or directory");
    WriteFile("\nsecret on the second line\n");
    EXPECT_FALSE(PasswordSource::Read(path, "unused", password, error));
    EXPECT_EQ(error, "the password file '" + path + "' holds no password on its first line");
}

}  // namespace

namespace {

TEST(PasswordSourceWithoutUserTest, RefusesAPasswordThatWouldProtectNothing) {
    std::string error;
    EXPECT_TRUE(PasswordSource::CheckNoneWithoutUser(nullptr, error));
    EXPECT_TRUE(PasswordSource::CheckNoneWithoutUser("", error));
    EXPECT_FALSE(PasswordSource::CheckNoneWithoutUser("secret", error));
    EXPECT_NE(error.find("NUV_RTSP_PASSWORD is set but --user is not"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << "the password itself is never repeated";
}

}  // namespace
