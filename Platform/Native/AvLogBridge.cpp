/*
 * Replaces libav's process-wide log callback with one that formats each message, strips its line
 * ending and passes it to the program's own log.
 */
#include "Platform/Native/AvLogBridge.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "Logging/PlogHelper.h"

namespace AvLogBridge {
namespace {

void Forward(void* avClass, int level, const char* format, va_list arguments) {
    // Levels grow as severity falls, so this drops info, verbose and debug output before any
    // formatting.
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(avClass, level, format, arguments, line, sizeof line, &prefix);
    std::string message(line);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    // A message that was only a line break leaves nothing to log.
    if (message.empty()) return;
    if (level <= AV_LOG_ERROR) {
        NUV_LOG_ERROR(message, "libavcodec");
    } else {
        NUV_LOG_WARNING(message, "libavcodec");
    }
}

}  // namespace

void Install() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(Forward); });
}

}  // namespace AvLogBridge
