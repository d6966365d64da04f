// Fakes for the controller's session loop: an RTSP server whose session
// "thread" is a flag the test ends, and streamers that remember what was
// asked of them. Every wait in them is bounded, so a loop that forgets a
// Stop fails by an assertion within seconds instead of hanging the test.
#pragma once

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "StreamServer/rtsp/SessionEventQueue.h"
#include "StreamServer/rtsp/SessionServer.h"
#include "StreamServer/pipeline/SessionStreamer.h"

namespace session_fakes {

// How long a fake waits for the Stop it needs before it gives up and says so.
constexpr auto kMissingStopWait = std::chrono::seconds(2);

class FakeServer : public SessionServer {
public:
    void SetSessionEvents(SessionEventQueue* queue) override { events = queue; }

    bool StartSession() override {
        std::lock_guard lock(mutex);
        if (startFails) return false;
        ++starts;
        running = true;
        stopAsked = false;
        changed.notify_all();
        return true;
    }

    // The session ends when asked, as the real runner's does.
    void StopSession() override {
        std::lock_guard lock(mutex);
        stopAsked = true;
        if (running) EndLocked(true);
    }

    bool WaitForEnd(uint32_t milliseconds) override {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !running; });
        return !running;
    }

    Tracks GetSetUpTracks() const override { return setUpTracks; }
    SOCKET GetRtpVideoSocket() const override { return 7; }
    SOCKET GetRtpAudioSocket() const override { return 8; }
    SocketAddress GetVideoClientAddress() const override { return Address(5000); }
    SocketAddress GetAudioClientAddress() const override { return Address(5002); }

    // What the RTSP thread would report.
    void Emit(SessionEvent event) { events->Push(event); }
    // The session's thread ends by itself (client gone, TEARDOWN), with or
    // without its last event.
    void EndSession(bool withEvent = true) {
        std::lock_guard lock(mutex);
        EndLocked(withEvent);
    }

    bool WaitForStarts(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return starts >= count && running; });
    }
    int Starts() {
        std::lock_guard lock(mutex);
        return starts;
    }
    bool IsRunning() {
        std::lock_guard lock(mutex);
        return running;
    }

    bool startFails = false;
    // What the client set up; set before the Play that reads it.
    Tracks setUpTracks;

private:
    static sockaddr_in Address(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        return address;
    }
    void EndLocked(bool withEvent) {
        running = false;
        if (withEvent) events->Push(SessionEvent::SessionEnded);
        changed.notify_all();
    }

    SessionEventQueue* events = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    int starts = 0;
    bool running = false;
    bool stopAsked = false;
};

class FakeStreamer : public SessionStreamer {
public:
    ErrorCode SetClient(const RtpTrackTarget& target, uint32_t newSsrc) override {
        std::lock_guard lock(mutex);
        ++setClients;
        clientSocket = target.rtpSocket;
        clientPort = target.rtpAddress.Port();
        ssrc = newSsrc;
        return setClientResult;
    }
    ErrorCode Start() override {
        std::lock_guard lock(mutex);
        ++starts;
        if (paused) startedPaused = true;
        // A failed start may still have started some runners.
        runnersRunning = true;
        stopAsked = false;
        return startResult;
    }
    void Play() override {
        std::lock_guard lock(mutex);
        ++plays;
        paused = false;
    }
    void Pause() override {
        std::lock_guard lock(mutex);
        ++pauses;
        paused = true;
    }
    void Stop() override {
        std::lock_guard lock(mutex);
        ++stops;
        stopAsked = true;
        changed.notify_all();
    }
    // Returns when stopped, like the real streamer's join; gives up after
    // kMissingStopWait and notes that it was never told to stop.
    void WaitForRunners() override {
        std::unique_lock lock(mutex);
        ++waits;
        if (!runnersRunning) return;
        if (!changed.wait_for(lock, kMissingStopWait, [this] { return stopAsked; })) waitedWithoutStop = true;
        runnersRunning = false;
    }

    bool Flowing() {
        std::lock_guard lock(mutex);
        return runnersRunning && !stopAsked && !paused;
    }
    bool RunnersLeftRunning() {
        std::lock_guard lock(mutex);
        return runnersRunning;
    }

    ErrorCode setClientResult = Success;
    ErrorCode startResult = Success;
    std::mutex mutex;
    int setClients = 0, starts = 0, plays = 0, pauses = 0, stops = 0, waits = 0;
    SOCKET clientSocket = INVALID_SOCKET;
    uint16_t clientPort = 0;
    uint32_t ssrc = 0;
    bool waitedWithoutStop = false;
    bool startedPaused = false;

private:
    std::condition_variable changed;
    bool runnersRunning = false;
    bool stopAsked = false;
    bool paused = false;
};

}  // namespace session_fakes
