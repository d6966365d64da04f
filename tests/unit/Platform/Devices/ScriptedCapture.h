// A native capture device (VideoCapture or AudioCapture) for the adapter
// tests: it answers each Read from a script and records what it was asked.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "Platform/Native/CaptureFrame.h"
#include "Platform/Native/CaptureMemory.h"

template <class Interface, class Format>
class ScriptedCapture final : public Interface {
public:
    using Step = std::function<CaptureResult(CaptureMemory&)>;

    const std::vector<Format>& Formats() const override { return formats; }
    bool Select(size_t index) override {
        selected = index;
        return index < formats.size();
    }
    CaptureResult Read(int, CaptureMemory& memory) override {
        if (script.empty()) return {};
        Step step = std::move(script.front());
        script.pop_front();
        return step(memory);
    }
    void Stop() override { ++stops; }

    std::vector<Format> formats;
    std::deque<Step> script;
    size_t selected = 99;
    int stops = 0;
};

// A step that only reports `status`.
inline std::function<CaptureResult(CaptureMemory&)> StatusStep(CaptureStatus status) {
    return [=](CaptureMemory&) { return CaptureResult{status, {}}; };
}

// A step whose frame (`length` bytes of `value`) is written into the memory
// it is lent, as the test devices and ALSA do.
inline std::function<CaptureResult(CaptureMemory&)> WrittenStep(uint8_t value, size_t length, int64_t time,
                                                                int64_t duration = 0) {
    return [=](CaptureMemory& memory) {
        uint8_t* data = memory.Lend(length);
        if (data == nullptr) return CaptureResult{CaptureStatus::Error, {}};
        std::memset(data, value, length);
        CaptureResult result{CaptureStatus::Frame, {}};
        result.frame.data = data;
        result.frame.length = result.frame.capacity = length;
        result.frame.time = time;
        result.frame.duration = duration;
        return result;
    };
}
