// What both streamers do alike with their three runners (source, encoder,
// RTP sender): Play, Pause and Stop go to each, source first, and
// WaitForRunners waits for each, sender first. A call before Setup is
// logged under the streamer's name ("<name>::Play") and does nothing.
// Called on the controller's thread.
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "Logging/PlogHelper.h"
#include "Platform/Threading/Event.h"
#include "StreamCommon/RunnerBase.h"
#include "StreamServer/pipeline/SessionStreamer.h"

class PipelineStreamer : public SessionStreamer {
public:
    // Set before Setup. The first failure of any runner after a Start reaches
    // it, once: the controller closes on it, so the rest would be noise (the
    // video streamer always did so; the audio one passed every report on).
    // Called on the failing runner's thread.
    void SetErrorCallback(RunnerBase::ErrorCallback callback) { errorCallback = std::move(callback); }

    void Play() override {
        if (!CheckInitialized("Play")) return;
        for (RunnerBase* runner : runners) runner->Play();
    }
    void Pause() override {
        if (!CheckInitialized("Pause")) return;
        for (RunnerBase* runner : runners) runner->Pause();
    }
    void Stop() override {
        if (!CheckInitialized("Stop")) return;
        for (RunnerBase* runner : runners) runner->Stop();
    }
    void WaitForRunners() override {
        for (auto runner = runners.rbegin(); runner != runners.rend(); ++runner) {
            if (*runner != nullptr) (*runner)->WaitForThread(Event::kInfinite);
        }
    }

protected:
    explicit PipelineStreamer(const char* name) : name(name) {}

    // Set once the runners exist, before Setup can succeed.
    void SetRunners(RunnerBase* source, RunnerBase* encoder, RunnerBase* sender) {
        runners = {source, encoder, sender};
    }

    // Gives a runner the streamer's once-per-Start report.
    void InstallErrorReport(RunnerBase& runner) {
        if (errorCallback) runner.SetErrorCallback([this](ErrorCode code) { ReportOnce(code); });
    }
    // At each Start, before any runner runs: the next failure is reported.
    void RearmErrorReport() { errorReported = false; }

    bool initialized = false;

private:
    void ReportOnce(ErrorCode code) {
        if (!errorCallback || errorReported.exchange(true)) return;
        errorCallback(code);
    }

    bool CheckInitialized(const char* method) const {
        if (!initialized) NUV_LOG_ERROR(std::string(name) + " is not initialized", std::string(name) + "::" + method);
        return initialized;
    }

    const char* const name;
    RunnerBase::ErrorCallback errorCallback;
    std::atomic<bool> errorReported{false};
    std::array<RunnerBase*, 3> runners{};
};
