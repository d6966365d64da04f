// Gathers the facts behind a failure the server ended with (the library's
// failure cause, this machine's addresses, the holder of port 8086 as ss
// tells it) and words them with FailureHint. Call from any thread; it runs ss
// once when the port was in use.
#pragma once

#include <cstdint>
#include <string>

class FailureReport {
public:
    static std::string Hint(int32_t code, const std::string& listenAddress, bool testDevices);
    // After the device probe of --source auto: the hint for a camera (104506) or microphone
    // (104505) that is there but could not be opened (no permission, in use), or empty when
    // none was found at all.
    static std::string UnopenedDevice(int32_t code);
};
