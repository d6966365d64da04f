// The system's log: one rolling text file (100000000 bytes, 5 files), set up
// by the first log call of the process. Lines read
// "YYYY-MM-DD hh:mm:ss.mmm SEVERITY [tid] [Function@line] message".
// Logging never fails its caller: when the file cannot be opened, records are
// dropped. Callable from any thread. The calls take views, so a call with
// literals builds no string.
#pragma once

#include <string>
#include <string_view>

namespace PlogHelper {

void LogDebug(std::string_view message, std::string_view function, const char* file, int line);
void LogInfo(std::string_view message, std::string_view function, const char* file, int line);
void LogWarning(std::string_view message, std::string_view function, const char* file, int line);
void LogError(std::string_view message, std::string_view function, const char* file, int line);

// The log folder for an APPDATA value (its last 8 characters dropped; an
// empty or shorter value drops it all), with a trailing '/'.
std::string LogFolderFor(const std::string& appData);
// The file the log writes to, derived from the APPDATA environment variable.
std::string LogFilePath();

constexpr const char* kLogFileName = "NuvSdkCppLog.txt";
constexpr size_t kMaxFileSize = 100000000;
constexpr size_t kMaxFiles = 5;

}  // namespace PlogHelper

// The log calls with the calling file and line filled in; `function` stays
// the caller's "Class::Method" name.
#define NUV_LOG_DEBUG(message, function) PlogHelper::LogDebug((message), (function), __FILE__, __LINE__)
#define NUV_LOG_INFO(message, function) PlogHelper::LogInfo((message), (function), __FILE__, __LINE__)
#define NUV_LOG_WARNING(message, function) PlogHelper::LogWarning((message), (function), __FILE__, __LINE__)
#define NUV_LOG_ERROR(message, function) PlogHelper::LogError((message), (function), __FILE__, __LINE__)
