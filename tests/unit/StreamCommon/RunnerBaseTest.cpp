/*
 * Checks the life of a worker thread that repeats a Run method: setup, start, pause, play, stop
 * and restart, and what happens when Run throws. A small runner counts its runs and passes and
 * signals events, so the tests can wait for a state instead of guessing at timing. Start needs
 * SetSetupDone first, and Stop is followed by WaitForThread before the counters are judged. The
 * failure tests use a table of throw counts and compare runs, log lines and error reports. Thread
 * names and sleep behaviour are read from Linux's /proc.
 */
#include "StreamCommon/RunnerBase.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Platform/Threading/Event.h"
#include "tests/support/TestLog.h"
#include "tests/support/WaitUntil.h"

namespace {

// Limit for waits that should succeed, long enough for a loaded machine.
constexpr uint32_t kGenerousMs = 10000;

// A runner whose Run loops until stopped (counting passes, noting when it saw
// the pause flag) after throwing `throwsLeft` times.
class TestRunner : public RunnerBase {
public:
    explicit TestRunner(int throwsLeft = 0) : throwsLeft(throwsLeft) {}
    // A failed check must not leave the thread running into a destroyed runner.
    ~TestRunner() override {
        Stop();
        WaitForThread(kGenerousMs);
    }

    void Run() override {
        // Counted before the throw below, so failed runs are included.
        runs++;
        tid = static_cast<int>(::gettid());
        {
            // The test thread reads this list through RunThread while the runner may still append
            // to it.
            std::lock_guard lock(mutex);
            runThreads.push_back(std::this_thread::get_id());
        }
        // Set after tid is stored, so a test that has waited for this event can use tid.
        started.Set();
        if (throwsLeft > 0) {
            --throwsLeft;
            throw std::runtime_error("run failed");
        }
        while (!stopRequested) {
            // Noted before the wait, which blocks until Play or Stop; a pause
            // that comes after this check is seen on the next pass.
            if (paused) {
                sawPaused.Set();
                // A true result sends the loop back to check stopRequested and paused afresh, so a
                // Stop during the pause ends the loop without another pass.
                if (WaitWhilePaused()) continue;
            }
            passes++;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Clears the request on the way out, so that the next Start does not end at once;
        // StopThenStartRunsAgain depends on it.
        stopRequested = false;
    }

    std::thread::id RunThread() {
        std::lock_guard lock(mutex);
        return runThreads.empty() ? std::thread::id() : runThreads.back();
    }

    void WakeForStop() override { wakes++; }
    // Records how far the loop had come when the resume hook ran. If the thread had gone on first,
    // this number could exceed the count taken during the pause.
    void OnResume() override {
        passesAtResume = passes.load();
        resumes++;
    }

    // Starts the thread and pauses it; false unless its loop saw the pause.
    [[nodiscard]] bool StartPaused() {
        SetSetupDone();
        if (Start() == nullptr) return false;
        Pause();
        return sawPaused.Wait(kGenerousMs) == WaitResult::Signalled;
    }

    std::atomic<int> wakes{0};
    std::atomic<int> resumes{0};
    // Starts at -1, which no real pass count equals, so a hook that was not called is noticed.
    std::atomic<int> passesAtResume{-1};
    std::atomic<int> tid{0};
    std::atomic<int> throwsLeft;
    std::atomic<int> runs{0};
    std::atomic<int> passes{0};
    Event started{true, false};
    Event sawPaused{true, false};
    std::mutex mutex;
    std::vector<std::thread::id> runThreads;
};

// Collects the error reports and the threads they arrive on.
struct Reports {
    // Runs on the reporting thread. The event is set after both lists are filled, so a waiting
    // test finds the report complete.
    void operator()(ErrorCode code) {
        std::lock_guard lock(mutex);
        codes.push_back(code);
        threads.push_back(std::this_thread::get_id());
        arrived.Set();
    }
    std::mutex mutex;
    std::vector<ErrorCode> codes;
    std::vector<std::thread::id> threads;
    Event arrived{true, false};
};

TEST(RunnerBaseTest, StartBeforeSetupCreatesNoThread) {
    TestRunner runner;
    EXPECT_EQ(runner.Start(), nullptr);
    EXPECT_EQ(runner.GetThread(), nullptr);
    EXPECT_EQ(runner.runs, 0);
}

TEST(RunnerBaseTest, StopThenStartRunsAgain) {
    TestRunner runner;
    runner.SetSetupDone();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        Thread* thread = runner.Start();
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(runner.GetThread(), thread);
        // Waiting for a pass proves that the loop is running and not merely that a thread was
        // created.
        ASSERT_TRUE(WaitUntil([&] { return runner.passes > 0; }));
        runner.Stop();
        ASSERT_TRUE(runner.WaitForThread(kGenerousMs));
        EXPECT_EQ(runner.runs, round);
        EXPECT_FALSE(runner.IsStopRequested());
        // Reset so that the wait in the second round is met by new passes, not by those left from
        // the first.
        runner.passes = 0;
    }
}

TEST(RunnerBaseTest, StartWhileTheThreadRunsIsRefused) {
    TestRunner runner;
    runner.SetSetupDone();
    Thread* first = runner.Start();
    ASSERT_NE(first, nullptr);
    // Makes sure the thread is inside Run, so the second Start meets a live thread. The refusal
    // must leave the first thread in place.
    ASSERT_EQ(runner.started.Wait(kGenerousMs), WaitResult::Signalled);
    EXPECT_EQ(runner.Start(), nullptr);
    EXPECT_EQ(runner.GetThread(), first);
    runner.Stop();
    ASSERT_TRUE(runner.WaitForThread(kGenerousMs));
    EXPECT_EQ(runner.runs, 1);
}

TEST(RunnerBaseTest, PauseStopsTheWorkButKeepsTheThread) {
    TestRunner runner;
    runner.SetSetupDone();
    ASSERT_NE(runner.Start(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return runner.passes > 0; }));

    runner.Pause();
    ASSERT_EQ(runner.sawPaused.Wait(kGenerousMs), WaitResult::Signalled);
    // The count is stable from here: the pass that signalled sawPaused goes into the wait without
    // counting.
    const int pausedAt = runner.passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(runner.passes, pausedAt);
    EXPECT_TRUE(runner.GetThread()->IsRunning());

    runner.Play();
    EXPECT_TRUE(WaitUntil([&] { return runner.passes > pausedAt; }));
    EXPECT_EQ(runner.runs, 1);
    runner.Stop();
    ASSERT_TRUE(runner.WaitForThread(kGenerousMs));
}

// Calls Play in three states: before any pause, during one, and after it has ended. Only the
// middle call may run the resume hook, and the hook must finish before the loop counts another
// pass.
TEST(RunnerBaseTest, OnlyAPlayThatEndsAPauseResumesAndBeforeTheThreadGoesOn) {
    TestRunner runner;
    runner.Play();  // not paused: nothing to resume
    EXPECT_EQ(runner.resumes, 0);
    ASSERT_TRUE(runner.StartPaused());
    const int pausedAt = runner.passes;
    runner.Play();
    EXPECT_EQ(runner.resumes, 1);
    EXPECT_EQ(runner.passesAtResume, pausedAt);
    EXPECT_TRUE(WaitUntil([&] { return runner.passes > pausedAt; }));
    runner.Play();
    EXPECT_EQ(runner.resumes, 1);
    runner.Stop();
    EXPECT_TRUE(runner.WaitForThread(kGenerousMs));
}

TEST(RunnerBaseTest, StopEndsAPausedRunner) {
    TestRunner runner;
    ASSERT_TRUE(runner.StartPaused());
    runner.Stop();
    EXPECT_TRUE(runner.WaitForThread(kGenerousMs));
}

// A field of /proc/self/task/<tid>/status, or -1 when the thread is gone.
long ThreadStatusField(int tid, const std::string& field) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The name must stand at the start of the line, since "nonvoluntary_ctxt_switches"
        // contains "voluntary_ctxt_switches". The substring begins after the colon, and stol skips
        // the blank before the number.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Linux keeps at most 15 characters of a thread name, which is why longer names read back
// shortened.
std::string ThreadName(int tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Each time a thread blocks, the kernel counts a voluntary context switch, so a thread that truly
// sleeps adds almost none in 300 ms, while a polling loop adds one per look.
TEST(RunnerBaseTest, APausedRunnerSleepsUntilPlayOrStop) {
    TestRunner runner;
    ASSERT_TRUE(runner.StartPaused());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into its wait
    const long before = ThreadStatusField(runner.tid, "voluntary_ctxt_switches");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = ThreadStatusField(runner.tid, "voluntary_ctxt_switches");
    ASSERT_GE(before, 0);
    // A loop that slept 5 ms between looks at the flag woke 60 times here.
    EXPECT_LE(after - before, 3);
    runner.Play();
    EXPECT_TRUE(WaitUntil([&] { return runner.passes > 0 && !runner.IsPaused(); }));
    runner.Stop();
    EXPECT_TRUE(runner.WaitForThread(kGenerousMs));
}

TEST(RunnerBaseTest, StopWakesTheRunnersOwnWait) {
    TestRunner runner;
    runner.SetSetupDone();
    ASSERT_NE(runner.Start(), nullptr);
    runner.Stop();
    // Read before the runner's destructor, which calls Stop again.
    EXPECT_EQ(runner.wakes, 1);
    EXPECT_TRUE(runner.WaitForThread(kGenerousMs));
}

// "nuv-a-name-longer-than-fifteen" is cut after its 15th character to "nuv-a-name-long". The empty
// entry skips SetThreadName and so shows the default name.
TEST(RunnerBaseTest, TheThreadCarriesItsNameCutToFifteenCharacters) {
    for (const auto& [given, shown] : {std::pair<std::string, std::string>{"nuv-rtp-video", "nuv-rtp-video"},
                                       {"nuv-a-name-longer-than-fifteen", "nuv-a-name-long"},
                                       {"", "nuv-runner"}}) {
        TestRunner runner;
        if (!given.empty()) runner.SetThreadName(given);
        runner.SetSetupDone();
        ASSERT_NE(runner.Start(), nullptr);
        ASSERT_EQ(runner.started.Wait(kGenerousMs), WaitResult::Signalled);
        EXPECT_EQ(ThreadName(runner.tid), shown) << given;
        runner.Stop();
        EXPECT_TRUE(runner.WaitForThread(kGenerousMs));
    }
}

// One row of the failure table: how often Run throws, whether a callback is set, and the runs and
// reports that must result.
struct FailureCase {
    const char* name;
    int throws;
    bool withCallback;
    int expectedRuns;
    size_t expectedReports;
};

class RunnerFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunnerFailureTest, RetriesUpToTenRunsThenReportsOnAnotherThread) {
    const FailureCase& c = GetParam();
    const size_t linesBefore = TestLogFile::Instance().LineCount();
    // Declared before the runner, so it is destroyed after it; the callback holds a reference to
    // it.
    Reports reports;
    TestRunner runner(c.throws);
    if (c.withCallback) runner.SetErrorCallback([&reports](ErrorCode code) { reports(code); });
    runner.SetSetupDone();
    ASSERT_NE(runner.Start(), nullptr);
    // A runner that recovers loops until it is stopped, whereas one that uses up its attempts ends
    // without Stop.
    if (c.throws >= RunnerBase::kMaxFailedRuns) {
        // Every run fails: the thread ends by itself.
        ASSERT_TRUE(runner.WaitForThread(kGenerousMs));
    } else {
        ASSERT_TRUE(WaitUntil([&] { return runner.passes > 0; }));
        runner.Stop();
        ASSERT_TRUE(runner.WaitForThread(kGenerousMs));
    }
    if (c.expectedReports > 0) {
        ASSERT_EQ(reports.arrived.Wait(kGenerousMs), WaitResult::Signalled);
    }
    // A second report would come from a thread created before the runner's ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    EXPECT_EQ(runner.runs, c.expectedRuns);
    // One log line is expected per failed run, up to the limit: 3 throws give 3 lines, 1000 throws
    // give kMaxFailedRuns.
    const size_t failures = c.throws < RunnerBase::kMaxFailedRuns ? c.throws : RunnerBase::kMaxFailedRuns;
    EXPECT_EQ(TestLogFile::Instance()
                  .LinesWith({"ERROR", "[RunnerBase::LogThreadExceptionHappened@",
                              "Exception happened in one of the runner bases."},
                             linesBefore)
                  .size(),
              failures);
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.codes.size(), c.expectedReports);
    for (size_t i = 0; i < reports.codes.size(); ++i) {
        EXPECT_EQ(reports.codes[i], RunnerFailed);
        // The report must come from a third thread, neither the one that last ran Run nor the one
        // running the test.
        EXPECT_NE(reports.threads[i], runner.RunThread());
        EXPECT_NE(reports.threads[i], std::this_thread::get_id());
    }
}

// Three throws mean a fourth run that succeeds. Nine mean success on the tenth, the last one
// allowed, so nothing is reported. With 1000 the runner gives up after ten runs and reports once
// if a callback is set.
INSTANTIATE_TEST_SUITE_P(RunnerBaseTest, RunnerFailureTest,
                         ::testing::Values(FailureCase{"AlwaysThrows", 1000, true, 10, 1},
                                           FailureCase{"AlwaysThrowsWithoutCallback", 1000, false, 10, 0},
                                           FailureCase{"RecoversAfterThree", 3, true, 4, 0},
                                           FailureCase{"RecoversOnTheTenthRun", 9, true, 10, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
