#include "StreamServer/rtsp/RtspSocketFailure.h"

#include <cerrno>

#include "Logging/LastFailure.h"
#include "Logging/PlogHelper.h"
#include "Logging/stringf.h"

ErrorCode RtspSocketFailure(const char* format, const char* function, const char* file, int line,
                            const std::string& subject) {
    const int error = errno;
    LastFailure::Record(LastFailure::Area::Network, error, subject);
    PlogHelper::LogError(stringf(format, static_cast<unsigned>(error)), function, file, line);
    return NetworkError;
}
