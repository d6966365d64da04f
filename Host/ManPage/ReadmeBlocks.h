// The README's parts that are written from the same tables as --help and the
// manual page: the host's options and the result codes. Each sits between a
// begin and an end marker line; Update replaces what is between them.
#pragma once

#include <string>

class ReadmeBlocks {
public:
    // The Markdown of each part, without its markers.
    static std::string Options();
    static std::string ResultCodes();
    // The README with both parts as the tables write them; `error` says
    // which marker is missing when it returns false.
    static bool Update(const std::string& readme, std::string& updated, std::string& error);

private:
    static bool Replace(std::string& text, const std::string& name, const std::string& body, std::string& error);
};
