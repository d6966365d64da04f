// Where the host finds the password of --user: the file of --password-file,
// else the environment variable NUV_RTSP_PASSWORD. Never the command line.
// main's thread only.
#pragma once

#include <string>

class PasswordSource {
public:
    static constexpr const char* kVariable = "NUV_RTSP_PASSWORD";

    // passwordFile: empty for none; environmentValue: the variable's value or
    // nullptr. On success fills password; otherwise error says what is missing.
    static bool Read(const std::string& passwordFile, const char* environmentValue, std::string& password,
                     std::string& error);
    // Without --user no password is asked for: a password set anyway means
    // the user believes the stream protected when it is open to everyone.
    // False, with error set, when environmentValue holds one.
    static bool CheckNoneWithoutUser(const char* environmentValue, std::string& error);
};
