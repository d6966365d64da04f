#include "Logging/PlogHelper.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

namespace PlogHelper {
namespace {

constexpr const char* kLogFolder =
    "/Local/Packages/KORVANLABSCoLtd.KorvanTandemService_p4r8tq2nz6mke/LocalState/Korvan/NUVCore/Logs/";

std::once_flag setupOnce;
std::shared_ptr<spdlog::logger> fileLogger;

void SetUp() {
    // The sink would create missing folders (with APPDATA unset, below the
    // root); the log folder is the host's to create, so without it records
    // are dropped.
    const std::string path = LogFilePath();
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::path(path).parent_path(), error)) return;
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, kMaxFileSize, kMaxFiles - 1);
        auto logger = std::make_shared<spdlog::logger>("nuvstream", std::move(sink));
        // Date, time with milliseconds; the rest of the line is formatted per
        // record so severity names and the tid match the original format.
        logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        fileLogger = std::move(logger);
    } catch (const spdlog::spdlog_ex&) {
        fileLogger.reset();  // folder missing or not writable: records are dropped
    }
}

void Write(spdlog::level::level_enum level, const char* severity, std::string_view message, std::string_view function,
           int line) {
    std::call_once(setupOnce, SetUp);
    if (!fileLogger) return;
    const auto tid = static_cast<long>(::syscall(SYS_gettid));
    try {
        fileLogger->log(level, "{:<5} [{}] [{}@{}] {}", severity, tid, function, line, message);
    } catch (...) {
        // A failing write never reaches the caller.
    }
}

}  // namespace

std::string LogFolderFor(const std::string& appData) {
    const std::string base = appData.size() >= 8 ? appData.substr(0, appData.size() - 8) : std::string();
    return base + kLogFolder;
}

std::string LogFilePath() {
    // The environment is read, never changed, by the library.
    const char* appData = std::getenv("APPDATA");  // NOLINT(concurrency-mt-unsafe)
    return LogFolderFor(appData ? appData : "") + kLogFileName;
}

void LogDebug(std::string_view message, std::string_view function, const char* /*file*/, int line) {
    Write(spdlog::level::debug, "DEBUG", message, function, line);
}
void LogInfo(std::string_view message, std::string_view function, const char* /*file*/, int line) {
    Write(spdlog::level::info, "INFO", message, function, line);
}
void LogWarning(std::string_view message, std::string_view function, const char* /*file*/, int line) {
    Write(spdlog::level::warn, "WARN", message, function, line);
}
void LogError(std::string_view message, std::string_view function, const char* /*file*/, int line) {
    Write(spdlog::level::err, "ERROR", message, function, line);
}

}  // namespace PlogHelper
