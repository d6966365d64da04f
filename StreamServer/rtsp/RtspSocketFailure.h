// How the RTSP server's socket set-up fails: errno is logged with the
// message at the caller's function, file and line, and kept for the host
// with what it concerned when that is known.
#pragma once

#include <string>

#include "StreamCommon/ErrorCode.h"

// Returns NetworkError, for the caller to pass on.
ErrorCode RtspSocketFailure(const char* format, const char* function, const char* file, int line,
                            const std::string& subject = {});
