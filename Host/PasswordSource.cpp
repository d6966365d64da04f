/*
 * Gets a login password from a file or an environment value. Once a file is named, a failure there
 * is reported and the environment is not consulted. CheckNoneWithoutUser covers the reverse case,
 * a password set with no user.
 */
#include "PasswordSource.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

// The first line, without its line end: what `echo secret > file` leaves.
bool ReadFirstLine(const std::string& path, std::string& line, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the password file '" + path + "': " + std::strerror(errno);
        return false;
    }
    // An empty file leaves `line` empty, which Read reports.
    std::getline(file, line);
    // getline removes only the '\n', so a file with CRLF ends would leave '\r' in the password;
    // spaces are kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

}  // namespace

bool PasswordSource::Read(const std::string& passwordFile, const char* environmentValue, std::string& password,
                          std::string& error) {
    if (!passwordFile.empty()) {
        if (!ReadFirstLine(passwordFile, password, error)) return false;
        if (password.empty()) {
            error = "the password file '" + passwordFile + "' holds no password on its first line";
            return false;
        }
        return true;
    }
    if (environmentValue == nullptr || *environmentValue == '\0') {
        error = std::string("--user needs a password: set ") + kVariable + " or use --password-file PATH";
        return false;
    }
    // This copies the characters, so the caller can wipe the environment's own bytes afterwards.
    password = environmentValue;
    return true;
}

bool PasswordSource::CheckNoneWithoutUser(const char* environmentValue, std::string& error) {
    if (environmentValue == nullptr || *environmentValue == '\0') return true;
    error = std::string(kVariable) + " is set but --user is not: add --user NAME to require the password, or unset " +
            kVariable + " to serve without one";
    return false;
}
