/*
 * Tests the parser for the value of a Digest Authorization header. Each row of the table gives one
 * header value and the status it must produce: parsed, another scheme, or malformed. For parsed
 * rows the test also compares three fields, keeping an absent field apart from an empty one.
 */
#include "StreamServer/rtsp/DigestAuthorization.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Status = DigestAuthorization::Status;

struct ParseCase {
    const char* name;
    std::string value;
    Status status;
    // Expected fields when Parsed; nullptr: absent.
    const char* username = nullptr;
    const char* realm = nullptr;
    const char* algorithm = nullptr;
};

class DigestAuthorizationTest : public testing::TestWithParam<ParseCase> {};

TEST_P(DigestAuthorizationTest, Parses) {
    const ParseCase& c = GetParam();
    const auto result = DigestAuthorization::Parse(c.value);
    ASSERT_EQ(result.status, c.status);
    // The fields are compared only after a successful parse; the other rows leave them unset.
    if (c.status != Status::Parsed) return;
    const auto expect = [](const std::optional<std::string>& field, const char* value) {
        if (value == nullptr) {
            EXPECT_FALSE(field.has_value());
        } else {
            // The placeholder makes a missing field show up as a readable mismatch instead of an
            // access to an empty optional.
            EXPECT_EQ(field.value_or("<absent>"), value);
        }
    };
    expect(result.username, c.username);
    expect(result.realm, c.realm);
    expect(result.algorithm, c.algorithm);
}

const std::string kCr(1, '\r');
// The text holds a NUL in the middle. The table passes its size, less the final terminator,
// because a string built from the pointer alone would end at that NUL.
constexpr char kWithNul[] = "Digest username=\"u\0v\"";

// In a quoted value a backslash is dropped and the character after it kept, so "a\bc" becomes abc.
// That is also why a backslash before the last quote leaves the value open. In the "unterminated
// quote" row the value closes at the quote after realm=, and the r that follows makes it
// malformed. A comma may end the list but not begin it.
INSTANTIATE_TEST_SUITE_P(
    Table, DigestAuthorizationTest,
    testing::Values(
        ParseCase{"quoted", R"(Digest username="Mufasa", realm="testrealm@host.com")", Status::Parsed, "Mufasa",
                  "testrealm@host.com"},
        ParseCase{"escapes", R"(Digest username="Mu\"fa\\sa", realm="a\bc")", Status::Parsed, R"(Mu"fa\sa)", "abc"},
        ParseCase{"tokens", "Digest username=Mufasa, algorithm=SHA-256", Status::Parsed, "Mufasa", nullptr, "SHA-256"},
        ParseCase{"any case", R"(dIGEST UserName="u", ALGORITHM="md5")", Status::Parsed, "u", nullptr, "md5"},
        ParseCase{"blanks", "  Digest\tusername = \"u\" ,realm\t=\"r\"  ", Status::Parsed, "u", "r"},
        ParseCase{"empty quoted", R"(Digest username="", realm="r")", Status::Parsed, "", "r"},
        ParseCase{"unknown ignored", R"(Digest opaque="x,y", username="u", userhash=false)", Status::Parsed, "u"},
        ParseCase{"trailing comma", R"(Digest username="u",)", Status::Parsed, "u"},
        ParseCase{"basic", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", Status::OtherScheme},
        ParseCase{"bearer alone", "Bearer", Status::OtherScheme},
        ParseCase{"unterminated quote", R"(Digest username="Mufasa, realm="r")", Status::Malformed},
        ParseCase{"quote never closed", R"(Digest username="Mufasa)", Status::Malformed},
        ParseCase{"backslash at end", R"(Digest username="Mufasa\)", Status::Malformed},
        ParseCase{"text after quote", R"(Digest username="u"x, realm="r")", Status::Malformed},
        ParseCase{"cr in quoted", "Digest username=\"u" + kCr + "\"", Status::Malformed},
        ParseCase{"escaped lf", "Digest username=\"u\\\n\"", Status::Malformed},
        ParseCase{"nul in quoted", std::string(kWithNul, sizeof kWithNul - 1), Status::Malformed},
        ParseCase{"no equals", R"(Digest username "u")", Status::Malformed},
        ParseCase{"no value", "Digest username=, realm=\"r\"", Status::Malformed},
        ParseCase{"no comma", R"(Digest username="u" realm="r")", Status::Malformed},
        ParseCase{"leading comma", R"(Digest , username="u")", Status::Malformed},
        ParseCase{"repeated", R"(Digest username="u", USERNAME="v")", Status::Malformed},
        ParseCase{"no parameters", "Digest", Status::Malformed}, ParseCase{"no scheme", R"(="u")", Status::Malformed},
        ParseCase{"empty", "", Status::Malformed}),
    [](const testing::TestParamInfo<ParseCase>& info) {
        // GoogleTest takes only letters, digits and underscores here, so "no equals" becomes
        // no_equals. Names must stay unique after this replacement.
        std::string name = info.param.name;
        for (char& c : name) {
            // The cast matters because isalnum is undefined for negative char values.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

}  // namespace
