// The capture devices the server would use, as printable lines: video, then
// audio, each in the order the server picks them (the first is the one it
// streams), with the first native format of each. The facade's device list
// comes from here, so the host interface reaches the platform only through
// the server. Call while the server is closed.
#pragma once

#include <string>
#include <vector>

#include "StreamCommon/CaptureSource.h"

class CaptureDeviceList {
public:
    // A heading per kind, then "  [index] name: format".
    static std::vector<std::string> Lines();
    // The same as a run with both media on that source would choose.
    static std::vector<std::string> Lines(CaptureSource source);
    // Whether the machine lists a camera / a microphone of its own (each is
    // opened and closed to check it).
    static bool SystemHasCamera();
    static bool SystemHasMicrophone();
};
