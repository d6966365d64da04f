// What one pass of the RTSP session loop found; the runner acts on it.
#pragma once

#include <cstdint>

enum RtspRequestResult : int32_t {
    Handled = 0,
    ConnectionClosed = 1,
    PlayReceived = 2,
    PauseReceived = 3,
    TeardownReceived = 4,
    NothingReceived = 5,
    ReceiveFailed = 6,
    // 7 is not used.
    TracksSetUp = 8,
};
