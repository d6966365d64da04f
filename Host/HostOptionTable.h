// The host's options, one row each. --help and the man page are both written
// from these rows, so a new option is a new row here (the parser refuses names
// that have none).
#pragma once

#include <span>
#include <string>

struct HostOptionRow {
    const char* name;      // "--source"
    const char* alias;     // "-h", or nullptr
    const char* argument;  // "auto|system|test" for an option with a value, or nullptr
    const char* help;      // one paragraph; wrapped by whoever prints it
};

class HostOptionTable {
public:
    static std::span<const HostOptionRow> Rows();
    // The row whose name or alias is `name` ("--source", not "--source=test"), or nullptr.
    static const HostOptionRow* Find(const std::string& name);
    // What the host does, in one sentence (the line under "Usage:").
    static const char* Summary();
    // The rows as --help prints them: names in a column, help wrapped at 79.
    static std::string Format();
};
