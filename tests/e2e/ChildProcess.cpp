/*
 * Spawns a program, waits for it by polling and returns its exit code with what it wrote to
 * stderr. Stderr goes to a temporary file instead of a pipe, so a talkative child cannot block on
 * a full pipe while the parent only waits. The file is read after the wait has ended and then
 * removed.
 */
#include "tests/e2e/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for the child; kills it once the deadline passes.
int WaitWithDeadline(pid_t pid, int timeoutMs, bool* timedOut) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // With WNOHANG, waitpid gives 0 as long as the child runs; any other answer ends the loop.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            *timedOut = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Death by a signal, the SIGKILL above included, gives -1, while a plain exit(3) gives 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool ChildProcess::Available(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

ChildProcess::Result ChildProcess::Run(const std::vector<std::string>& argv, int timeoutMs) {
    Result result;
    char errPath[] = "/tmp/nuv-e2e-stderr-XXXXXX";
    // mkstemp writes the chosen name over the X's, so errPath names the real file from here on.
    const int errFd = ::mkstemp(errPath);
    if (errFd < 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    // posix_spawnp takes non-const char pointers, hence the copy; args must not change once
    // pointers refers into it.
    std::vector<std::string> args = argv;
    std::vector<char*> pointers;
    for (std::string& arg : args) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    pid_t pid = 0;
    result.started = ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(errFd);
    if (result.started) result.exitCode = WaitWithDeadline(pid, timeoutMs, &result.timedOut);
    result.stderrText = ReadWhole(errPath);
    ::unlink(errPath);
    return result;
}
