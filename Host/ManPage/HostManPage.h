// The nuv-stream-server(1) manual page in roff, written from the host's option
// table and the library's own status and result-code names.
#pragma once

#include <string>

class HostManPage {
public:
    static std::string Write(const std::string& version);

private:
    static std::string Options();
    static std::string Statuses();
    static std::string ResultCodes();
};
