#include "HostOptions.h"

#include "HostOptionTable.h"

HostOptions HostOptions::Parse(const std::vector<std::string>& args) {
    HostOptions options;
    for (size_t index = 0; index < args.size(); ++index) {
        if (!options.ParseOne(args, index)) {
            const std::string error = options.error;
            options = HostOptions();
            options.error = error;
            return options;
        }
    }
    if (!options.showHelp && !options.showVersion && !options.listDevices && !options.streamVideo && !options.streamAudio) {
        options = HostOptions();
        options.error = "--no-video and --no-audio together leave nothing to stream";
    }
    return options;
}

bool HostOptions::ParseOne(const std::vector<std::string>& args, size_t& index) {
    const std::string& arg = args[index];
    // Only what the table lists is an option, so --help and the man page name every one.
    if (HostOptionTable::Find(arg.substr(0, arg.find('='))) == nullptr) {
        error = "unknown option '" + arg + "'";
        return false;
    }
    if (arg == "--no-video") {
        streamVideo = false;
    } else if (arg == "--no-audio") {
        streamAudio = false;
    } else if (arg == "--help" || arg == "-h") {
        showHelp = true;
    } else if (arg == "--version") {
        showVersion = true;
    } else if (arg == "--list-devices") {
        listDevices = true;
    } else if (arg.rfind("--source=", 0) == 0) {
        return SetSource(arg.substr(9));
    } else if (arg == "--source") {
        if (index + 1 >= args.size()) {
            error = "--source needs a value: auto, system or test";
            return false;
        }
        return SetSource(args[++index]);
    } else {
        error = "unknown option '" + arg + "'";
        return false;
    }
    return true;
}

bool HostOptions::SetSource(const std::string& value) {
    if (value == "auto") {
        source = Source::Auto;
    } else if (value == "system") {
        source = Source::System;
    } else if (value == "test") {
        source = Source::Test;
    } else {
        error = "unknown source '" + value + "' (use auto, system or test)";
        return false;
    }
    return true;
}

const char* HostOptions::SourceName(Source value) {
    switch (value) {
        case Source::Auto: return "auto";
        case Source::System: return "system";
        case Source::Test: return "test";
    }
    return "auto";
}

std::string HostOptions::Usage(const std::string& program) {
    return "Usage: " + program + " [options]\n" + HostOptionTable::Summary() + "\n\n" + HostOptionTable::Format();
}
