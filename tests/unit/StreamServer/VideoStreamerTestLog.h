// Points the system's log at a private folder before the first log call of
// the test program, so tests can read back what was logged.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Logging/PlogHelper.h"

namespace videotest {

inline const std::string& LogPath() {
    static const std::string path = [] {
        std::string base = (std::filesystem::temp_directory_path() / "nuv-video-tests-XXXXXX").string();
        if (mkdtemp(base.data()) == nullptr) return std::string();
        const std::string appData = base + "/Roaming";  // the last 8 characters are dropped
        setenv("APPDATA", appData.c_str(), 1);
        std::filesystem::create_directories(PlogHelper::LogFolderFor(appData));
        return PlogHelper::LogFilePath();
    }();
    return path;
}

// Runs before main: no component can log before the folder is redirected.
inline const bool kLogRedirected = !LogPath().empty();

// Everything logged since `offset` bytes; LogSize() gives the current end.
inline std::string LogSince(std::streamoff offset) {
    std::ifstream in(LogPath(), std::ios::binary);
    in.seekg(offset);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::streamoff LogSize() {
    std::error_code error;
    const auto size = std::filesystem::file_size(LogPath(), error);
    return error ? 0 : static_cast<std::streamoff>(size);
}

inline size_t CountOccurrences(const std::string& text, const std::string& needle) {
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
    return count;
}

}  // namespace videotest
