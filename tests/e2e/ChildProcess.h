// Runs a program (ffmpeg, ffprobe) with its output in files, for the
// end-to-end tests. Used by the test thread.
#pragma once

#include <string>
#include <vector>

class ChildProcess {
public:
    struct Result {
        bool started = false;
        bool timedOut = false;  // killed after the time-out
        int exitCode = -1;      // -1 when it did not exit normally
        std::string stderrText;
    };

    static bool Available(const std::string& program);
    // Runs argv (argv[0] is looked up in PATH) with stdin from /dev/null and
    // stderr collected; waits up to timeoutMs, then kills it.
    static Result Run(const std::vector<std::string>& argv, int timeoutMs);
};
