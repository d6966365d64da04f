/*
 * Checks where the log file goes, what a line looks like and that logging holds up under threads
 * and without a folder. The path tests compare strings. The others write through PlogHelper or its
 * macros and read the lines back through TestLogFile, which all tests in the process share, so
 * each looks for text of its own or for lines past a mark.
 */
#include "Logging/PlogHelper.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <latch>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestLog.h"
#include "Logging/stringf.h"

namespace {

const std::string kFolder =
    "/Local/Packages/KORVANLABSCoLtd.KorvanTandemService_p4r8tq2nz6mke/LocalState/Korvan/NUVCore/Logs/";

struct PathCase {
    const char* appData;
    std::string folder;
};

class LogFolderTest : public ::testing::TestWithParam<PathCase> {};

// Eight is the length of "/Roaming", but the cut goes by count and not by content: "x/Roaming"
// keeps its "x", and a shorter value is dropped whole instead of failing.
TEST_P(LogFolderTest, DropsTheLastEightCharactersAndAppendsTheFolder) {
    EXPECT_EQ(PlogHelper::LogFolderFor(GetParam().appData), GetParam().folder);
}

INSTANTIATE_TEST_SUITE_P(PlogHelperTest, LogFolderTest,
                         ::testing::Values(PathCase{"C:/Users/x/AppData/Roaming", "C:/Users/x/AppData" + kFolder},
                                           PathCase{"/home/x/.local/share/nuvstream/Roaming",
                                                    "/home/x/.local/share/nuvstream" + kFolder},
                                           PathCase{"x/Roaming", "x" + kFolder},  // nine characters: one is kept
                                           PathCase{"/Roaming", kFolder},         // exactly eight
                                           PathCase{"Roaming", kFolder},          // shorter: all dropped
                                           PathCase{"", kFolder}));

TEST(PlogHelperTest, FilePathFollowsAppDataAndStartsAtTheFolderWithoutIt) {
    // The environment belongs to the whole process, so the value is put back at the end. The
    // checks in between are EXPECT, which carry on after a failure and so still reach that step.
    const std::string saved = std::getenv("APPDATA");
    ::setenv("APPDATA", "C:/Users/x/AppData/Roaming", 1);
    EXPECT_EQ(PlogHelper::LogFilePath(), "C:/Users/x/AppData" + kFolder + "NuvSdkCppLog.txt");
    ::unsetenv("APPDATA");
    EXPECT_EQ(PlogHelper::LogFilePath(), kFolder + "NuvSdkCppLog.txt");
    ::setenv("APPDATA", saved.c_str(), 1);
}

// The kernel's thread id, which is the number a log line carries; std::thread::id would not
// compare with it.
long ThisThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

TEST(PlogHelperTest, WritesEachSeverityInTheTextLineFormat) {
    using LogFunction = void (*)(std::string_view, std::string_view, const char*, int);
    const struct {
        LogFunction log;
        // Padded to five characters, as in the file, so that the columns line up.
        const char* severity;
    } cases[] = {
        {PlogHelper::LogDebug, "DEBUG"},
        {PlogHelper::LogInfo, "INFO "},
        {PlogHelper::LogWarning, "WARN "},
        {PlogHelper::LogError, "ERROR"},
    };
    // The groups are severity, thread id, function, line and message, in that order; the checks
    // below use their numbers.
    const std::regex format(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (DEBUG|ERROR|WARN |INFO ) \[(\d+)\] \[(\S+)@(\d+)\] (.*)$)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.severity);
        // The message is text, never a format: braces and percent signs stay as they are.
        const std::string message = std::string("format check {} 100% ") + c.severity;
        // The function and line are made up, which shows that they are written as passed and not
        // taken from the place of the call.
        c.log(message, "MainController::Run", __FILE__, 118);
        // The message ends in the severity, so each row finds its own line and not that of another
        // row.
        const auto lines = TestLogFile::Instance().LinesWith({message});
        ASSERT_EQ(lines.size(), 1u);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
        EXPECT_EQ(match[1], c.severity);
        EXPECT_EQ(match[2], std::to_string(ThisThreadId()));
        EXPECT_EQ(match[3], "MainController::Run");
        EXPECT_EQ(match[4], "118");
        EXPECT_EQ(match[5], message);
    }
}

TEST(PlogHelperTest, ThreadsLoggingFirstAtOnceWriteEveryLineExactlyOnce) {
    // Run on its own (as ctest does), this test makes the process's first log calls.
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 50;
    // Holds each thread until all eight have arrived, so that their first calls fall as close
    // together as possible.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is copied because the loop changes it while threads run. The latch can
        // be a reference, as the threads are joined before it goes away.
        threads.emplace_back([t, &start] {
            start.arrive_and_wait();
            for (int i = 0; i < kLinesEach; ++i) {
                PlogHelper::LogDebug(stringf("concurrent %d/%d end", t, i), "PlogHelperTest::Thread", __FILE__,
                                     __LINE__);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    std::map<std::string, int> seen;
    // Anchored at both ends, so two records run together on one line do not match.
    const std::regex format(
        R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} DEBUG \[\d+\] \[PlogHelperTest::Thread@\d+\] (concurrent \d+/\d+ end)$)");
    for (const auto& line : TestLogFile::Instance().LinesWith({"concurrent "})) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, format)) << "interleaved or malformed: " << line;
        ++seen[match[1]];
    }
    // 8 threads with 50 lines each make 400 different texts. A lost line makes the map smaller,
    // and a line written twice shows as a count of 2.
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesEach));
    for (const auto& [text, count] : seen) EXPECT_EQ(count, 1) << text;
}

// The child exits with 0 if both calls return and the missing folder has not been created, and
// with 2 if it has. A crash gives neither, so it fails too.
TEST(PlogHelperTest, MissingLogFolderDropsRecordsWithoutFailing) {
    // A fresh process, so this is its first log call and the set-up sees the missing folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("APPDATA", "/nonexistent-nuvstream-test/Roaming", 1);
            PlogHelper::LogError("nobody reads this", "PlogHelperTest::Missing", __FILE__, __LINE__);
            PlogHelper::LogDebug("nor this", "PlogHelperTest::Missing", __FILE__, __LINE__);
            std::exit(std::filesystem::exists("/nonexistent-nuvstream-test") ? 2 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(PlogHelperTest, MacrosLogUnderTheGivenFunctionAtTheCallingLine) {
    // Searches below start from this count, so lines from earlier tests cannot match.
    const size_t mark = TestLogFile::Instance().LineCount();
    // The warning must stay directly below this line and the error directly below the warning. A
    // line put between them, even a comment, shifts the expected numbers.
    const int line = __LINE__ + 1;
    NUV_LOG_WARNING(stringf("macro %d", 1), "PlogHelperTest::Macro");
    NUV_LOG_ERROR("macro 2", "PlogHelperTest::Macro");
    const std::string where = "[PlogHelperTest::Macro@";
    EXPECT_EQ(TestLogFile::Instance().LinesWith({"WARN", where + std::to_string(line) + "] macro 1"}, mark).size(), 1u);
    EXPECT_EQ(TestLogFile::Instance().LinesWith({"ERROR", where + std::to_string(line + 1) + "] macro 2"}, mark).size(),
              1u);
}

// Covers the edges of the result's size as well: an empty result, a format without arguments, and
// 5002 characters, which a small fixed buffer would cut.
TEST(StringfTest, FormatsLikePrintf) {
    EXPECT_EQ(stringf("Error Occured: %i", 104506), "Error Occured: 104506");
    EXPECT_EQ(stringf("(hr = 0x%X); Failed to activate camera device", 0xC00D36B0u),
              "(hr = 0xC00D36B0); Failed to activate camera device");
    EXPECT_EQ(stringf("%s:%u %.2f", "host", 8086u, 1.5), "host:8086 1.50");
    EXPECT_EQ(stringf("%s", ""), "");
    EXPECT_EQ(stringf("100%% sure"), "100% sure");
    const std::string longText(5000, 'a');
    EXPECT_EQ(stringf("<%s>", longText.c_str()), "<" + longText + ">");
}

}  // namespace
