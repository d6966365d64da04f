// What the streaming benchmarks share: a streamer set up on the test devices
// and pointed at a loopback sink.
#pragma once

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "StreamCommon/ErrorCode.h"

// Sets `streamer` up (filling `info`) and gives it a new UDP socket towards
// `sink`. Returns the socket, which the caller closes after Stop, or -1 when
// setup failed and the benchmark was marked skipped.
template <class Streamer, class Info>
int ConnectStreamerToSink(benchmark::State& state, Streamer& streamer, Info& info, const sockaddr_in& sink,
                          const char* kind) {
    if (streamer.Setup(&info) != Success) {
        state.SkipWithError((std::string(kind) + " streamer setup failed").c_str());
        return -1;
    }
    const int sendSocket = socket(AF_INET, SOCK_DGRAM, 0);
    streamer.SetClient(sendSocket, sink, info.ssrc);
    return sendSocket;
}

// Starts a connected streamer; false (socket closed, benchmark skipped) when it does not start.
template <class Streamer>
bool StartStreamer(benchmark::State& state, Streamer& streamer, int sendSocket, const char* kind) {
    if (streamer.Start() == Success) return true;
    state.SkipWithError((std::string(kind) + " streamer start failed").c_str());
    close(sendSocket);
    return false;
}
