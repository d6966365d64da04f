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
    // The same for a source of nuv_stream_server_set_source (NUV_SOURCE_AUTO
    // as a run with both media would choose); empty for another value.
    static std::vector<std::string> List(int32_t source);
    // Whether the machine lists a camera / a microphone of its own, as
    // NUV_SOURCE_AUTO finds them (each is opened and closed to check it).
    static bool SystemHasCamera();
    static bool SystemHasMicrophone();
};

}  // namespace WrapperCLI
