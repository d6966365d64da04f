#include "StreamServer/MainController.h"

std::atomic<bool> MainController::stopRequested{false};
Event MainController::stopEvent{true, false};

void MainController::Setup(bool video, bool audio) {
    streamVideo = video;
    streamAudio = audio;
    stopRequested = false;
    stopEvent.Reset();
}

// Interim body until the pipelines and the RTSP server are wired in: it only
// polls the stop flag and reports success. The main-controller issue replaces it.
ErrorCode MainController::Run() {
    while (!WaitForStop(kPollMs)) {
    }
    return Success;
}

void MainController::Stop() {
    stopRequested = true;
    stopEvent.Set();
}

bool MainController::WaitForStop(uint32_t timeoutMs) {
    if (stopRequested) return true;
    stopEvent.Wait(timeoutMs);
    return stopRequested.load();
}
