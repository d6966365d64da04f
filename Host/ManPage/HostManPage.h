// The nuv-stream-server(1) manual page in roff, written from the host's option
// table and the library's own status and result-code names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class HostManPage {
public:
    static std::string Write(const std::string& version);
    // What a result code means, in the words of the page's RESULT CODES; null for an unlisted code.
    static const char* CodeMeaning(int32_t code);
    // Every result code the library has a name for, in order, so a new one cannot be left out.
    static std::vector<int32_t> Codes();

private:
    static std::string Options();
    static std::string Statuses();
    static std::string ResultCodes();
};
