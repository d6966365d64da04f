// What the host tells its user when the server ends with a failure: the cause
// in words and what to try, in one line. Pure: the facts are gathered by the
// caller (the library's failure cause, the options, the holder of the port).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FailureFacts {
    int32_t code = 0;                         // the result code the server ended with
    int systemError = 0;                      // errno behind it, 0 when the library knows none
    std::string subject;                      // what it concerned: "0.0.0.0:8086", "/dev/video0", "plughw:0,0"
    std::string listenAddress;                // --listen, or empty
    bool testDevices = false;                 // the built-in test devices were in use
    std::string portHolder;                   // "python3 (pid 812)" when ss could tell, or empty
    std::vector<std::string> localAddresses;  // this machine's addresses
};

class FailureHint {
public:
    // The line (without a newline) for the facts; every code the server can
    // end with has one.
    static std::string Line(const FailureFacts& facts);
    // The first process `ss -Htlnp` names ("name (pid N)"), or empty.
    static std::string PortHolder(const std::string& ssOutput);

private:
    static std::string NetworkLine(const FailureFacts& facts);
    static std::string DeviceLine(const FailureFacts& facts, bool camera);
};
