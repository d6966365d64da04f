// The capture devices the server would use, for the host's --list-devices:
// video, then audio, each in the order the server picks them (the first is
// the one it streams), with the first native format of each. Call from the
// host's thread while the server is closed.
#pragma once

#include <string>
#include <vector>

#include "nuv_stream_server.h"

namespace WrapperCLI {

class NUV_API CaptureDevices {
public:
    // Printable lines: a heading per kind, then "  [index] name: format".
    static std::vector<std::string> List();
};

}  // namespace WrapperCLI
