// Shared set-up of the media-utility tests: the log in a temporary folder
// and an ALSA configuration with no capture device and one playback
// endpoint (`default`, written to a file), both fixed before main.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TestLog.h"

class MfUtilsAlsaConfig {
public:
    static MfUtilsAlsaConfig& Instance() {
        static MfUtilsAlsaConfig instance;
        return instance;
    }
    const std::string& PlaybackFile() const { return playbackFile_; }

private:
    MfUtilsAlsaConfig() {
        const std::string folder = std::filesystem::path(TestLogFile::Instance().Path()).parent_path().string();
        playbackFile_ = folder + "/playback.raw";
        const std::string config = folder + "/asound.conf";
        std::ofstream out(config);
        out << "pcm.!default {\n  type asym\n  playback.pcm {\n    type file\n    slave.pcm { type null }\n"
            << "    file \"" << playbackFile_ << "\"\n    format raw\n  }\n}\n";
        out.close();
        ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        ::unsetenv("NUV_TEST_DEVICES");
    }
    std::string playbackFile_;
};

inline const bool mfUtilsAlsaConfigReady = (MfUtilsAlsaConfig::Instance(), true);
