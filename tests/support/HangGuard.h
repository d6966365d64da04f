// For tests of calls that used to hang: a call that does not return within
// its bound ends the test program at once with the reason, instead of holding
// the run until ctest's time-out (the hung thread cannot be unwound).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

// Prints `what` as a failure and ends the program with status 1.
[[noreturn]] inline void EndHungTest(const std::string& what) {
    std::fprintf(stderr, "HANG: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Runs `call` on a thread of its own and returns its result, or ends the
// program when it has not returned within `bound`.
template <typename Result>
Result ReturnsWithin(std::chrono::milliseconds bound, const std::string& what, std::function<Result()> call) {
    // A thread that outlives this function when it hangs: the future's
    // destructor would wait for it, so the program ends first.
    auto* running = new std::future<Result>(std::async(std::launch::async, std::move(call)));
    if (running->wait_for(bound) != std::future_status::ready) EndHungTest(what + " did not return");
    Result result = running->get();
    delete running;
    return result;
}
