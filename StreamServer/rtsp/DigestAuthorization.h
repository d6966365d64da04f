// The value of one Authorization header, split into its scheme and, for the
// Digest scheme, the parameters a server checks (RFC 7616). Parameters are
// auth-params of RFC 7235: name=token or name="quoted string" with "\"
// escapes, separated by commas. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class DigestAuthorization {
public:
    enum class Status {
        Parsed,       // a Digest value; its parameters are filled in
        OtherScheme,  // a well-formed start of another scheme (Basic, Bearer, ...)
        Malformed,    // no scheme, broken quoting, a control character, a repeated parameter
    };
    static DigestAuthorization Parse(std::string_view value);

    Status status = Status::Malformed;
    // When Parsed, each as sent, unquoted and unescaped; nothing when absent.
    std::optional<std::string> username;
    std::optional<std::string> realm;
    std::optional<std::string> nonce;
    std::optional<std::string> uri;
    std::optional<std::string> response;
    std::optional<std::string> algorithm;
    std::optional<std::string> qop;
    std::optional<std::string> nc;
    std::optional<std::string> cnonce;

private:
    // The field a parameter name fills; null for a parameter the server ignores.
    std::optional<std::string>* FieldFor(std::string_view name);
};
