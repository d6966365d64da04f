// Test helper: points the log at a fresh temporary folder before the first
// log call of the test program (APPDATA = <temp>/Roaming, so the log lands in
// <temp>/Local/...) and reads back what was written. Include it in a test
// program that needs to read the log; the set-up runs during static
// initialisation, before any test. Reading is safe from any thread: it only
// opens the file.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Logging/PlogHelper.h"

class TestLogFile {
public:
    static TestLogFile& Instance() {
        static TestLogFile instance;
        return instance;
    }

    const std::string& Path() const { return path_; }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(path_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Lines written after the first `skip` lines that contain every one of `parts`.
    std::vector<std::string> LinesWith(std::initializer_list<std::string_view> parts, size_t skip = 0) const {
        std::vector<std::string> found;
        const auto lines = Lines();
        for (size_t i = skip; i < lines.size(); ++i) {
            bool all = true;
            for (auto part : parts) all = all && lines[i].find(part) != std::string::npos;
            if (all) found.push_back(lines[i]);
        }
        return found;
    }

    size_t LineCount() const { return Lines().size(); }

    // The whole log as written so far.
    std::string Text() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Bytes written so far; 0 before the first record.
    size_t Size() const {
        std::error_code error;
        const auto size = std::filesystem::file_size(path_, error);
        return error ? 0 : static_cast<size_t>(size);
    }
    // What was written after the first `offset` bytes.
    std::string TextSince(size_t offset) const {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TestLogFile(const TestLogFile&) = delete;
    TestLogFile& operator=(const TestLogFile&) = delete;

private:
    TestLogFile() : owner_(::getpid()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "nuvlogXXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        const std::string appData = root_ + "/Roaming";
        ::setenv("APPDATA", appData.c_str(), 1);
        std::filesystem::create_directories(PlogHelper::LogFolderFor(appData));
        path_ = PlogHelper::LogFilePath();
    }
    ~TestLogFile() {
        // A forked child must not remove its parent's folder.
        std::error_code ignored;
        if (::getpid() == owner_) std::filesystem::remove_all(root_, ignored);
    }

    pid_t owner_;
    std::string root_;
    std::string path_;
};

// Runs the set-up before main, so no log call can come first.
inline const bool testLogFileReady = (TestLogFile::Instance(), true);

// The log written since construction.
class LogSince {
public:
    LogSince() : start_(TestLogFile::Instance().Size()) {}
    std::string Text() const { return TestLogFile::Instance().TextSince(start_); }

private:
    size_t start_;
};
