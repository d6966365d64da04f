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
};
