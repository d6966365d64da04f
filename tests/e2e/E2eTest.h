// Fixture of the end-to-end tests: the server of libnuvstream.so on the
// built-in test devices, driven through its C interface, every status
// change recorded. Each test leaves the server closed and released.
#pragma once

#include <glob.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "nuv_stream_server.h"
#include "tests/e2e/StatusRecorder.h"

// A video device of the machine's own: where there is one, the tests of a
// machine without a camera are skipped.
inline bool MachineHasCamera() {
    glob_t found{};
    const bool any = ::glob("/dev/video*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    ::globfree(&found);
    return any;
}

class E2eTest : public ::testing::Test {
public:
    // The RTSP answer profiles of nuv_stream_server_set_rtsp_profile.
    static constexpr int32_t kExact = 0;
    static constexpr int32_t kStandard = 1;

protected:
    static constexpr int32_t kSuccess = 100000;
    // Generous: CI runs these on two loaded cores under the sanitizers.
    static constexpr std::chrono::milliseconds kSlow{20000};
    // Of the 90 video frames of 3 s a client is to decode at least this many:
    // the sanitizers slow the pipeline on two cores.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    static constexpr int kMinVideoFramesIn3s = 60;
#else
    static constexpr int kMinVideoFramesIn3s = 75;
#endif

    void SetUp() override {
        // Read by the library when it opens, so set before every Open.
        ::setenv("NUV_TEST_DEVICES", "1", 1);
        for (const char* name : {"NUV_TEST_CAMERA", "NUV_TEST_MICROPHONE", "NUV_TEST_CAMERA_FAIL_AFTER_FRAMES",
                                 "NUV_TEST_MICROPHONE_FAIL_AFTER_MS"})
            ::unsetenv(name);
        PrepareLog();
        nuv_stream_server_dispose();
        recorder.Clear();
    }
    void TearDown() override {
        recorder.SetHook(nullptr);
        nuv_stream_server_close();
        nuv_stream_server_dispose();
    }

    // Opens and waits until the server listens on port 8086.
    void OpenAndListen(bool video, bool audio) {
        ASSERT_EQ(nuv_stream_server_open(StatusRecorder::Record, video, audio), kSuccess);
        ASSERT_TRUE(recorder.WaitForState(StatusRecorder::kListening, kSlow)) << Changes();
    }

    // The changes so far, for failure messages.
    std::string Changes() {
        std::string text = "changes:";
        for (const StatusChange& c : recorder.All())
            text += " " + std::to_string(c.oldState) + "->" + std::to_string(c.newState) + "(" +
                    std::to_string(c.code) + ")";
        return text;
    }

    StatusRecorder& recorder = StatusRecorder::Instance();

private:
    // A log folder of the process's own, as tests of one program may run side
    // by side; it stays behind when a test failed, so its log can be read.
    static void PrepareLog() {
        // LogRoot first: the folder's name outlives the removal registered after it.
        static const bool removedAtExit = (LogRoot(), std::atexit(RemoveLogIfAllPassed) == 0);
        (void)removedAtExit;
        const std::string appData = LogRoot() + "/Roaming";
        ::setenv("APPDATA", appData.c_str(), 1);
        std::vector<char> path(static_cast<size_t>(nuv_log_file_path(nullptr, 0)) + 1);
        nuv_log_file_path(path.data(), static_cast<int32_t>(path.size()));
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path.data()).parent_path(), error);
    }
    static const std::string& LogRoot() {
        static const std::string root =
            (std::filesystem::temp_directory_path() / ("nuv-e2e-" + std::to_string(::getpid()))).string();
        return root;
    }
    static void RemoveLogIfAllPassed() {
        std::error_code ignored;
        if (::testing::UnitTest::GetInstance()->Passed()) std::filesystem::remove_all(LogRoot(), ignored);
    }
};
