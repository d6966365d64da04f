#include "StreamServer/pipeline/MetricsEvaluator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestLog.h"

namespace {

// A clock in microseconds (frequency 1000000) that the test moves by hand.
class MetricsEvaluatorTest : public ::testing::Test {
protected:
    int64_t now = 5000000;
    std::vector<std::string> lines;
    MetricsEvaluator metrics{[this] { return now; }, 1000000, [this](const std::string& l) { lines.push_back(l); }};
};

TEST_F(MetricsEvaluatorTest, SixtiethSentFrameLogsTheWindowAndResetsIt) {
    // Frames every 33 ms, each sent 20 ms after capture; three camera drops
    // and one encoder drop in the window.
    metrics.AddCameraDiscard();
    metrics.AddCameraDiscard();
    metrics.AddCameraDiscard();
    metrics.StartFrame(-1);
    metrics.AddEncoderDiscard(-1);
    for (int frame = 0; frame < 60; ++frame) {
        metrics.StartFrame(frame * 333333);
        now += 20000;
        metrics.EndFrame(frame * 333333, true);
        now += 13000;
        if (frame == 58) {
            EXPECT_TRUE(lines.empty()) << "59 sent frames: no line";
            EXPECT_EQ(metrics.GetCountersForTesting().framesMeasured, 59u);
        }
    }
    ASSERT_EQ(lines.size(), 1u);
    // 60 frames over 60 * 33 ms - 13 ms = 1.967 s.
    EXPECT_EQ(lines[0], "[SERVER] Rate: 30.503 fps  Lat.: 20 ms  Disc. cam.: 3  Disc. enc.: 1");
    const auto counters = metrics.GetCountersForTesting();
    EXPECT_EQ(counters.framesMeasured, 0u);
    EXPECT_EQ(counters.totalLatencyUs, 0);
    EXPECT_EQ(counters.cameraDiscards, 0u);
    EXPECT_EQ(counters.encoderDiscards, 0u);
    EXPECT_EQ(counters.windowStart, now - 13000);
    EXPECT_EQ(metrics.GetPendingCountForTesting(), 0u);
}

TEST_F(MetricsEvaluatorTest, DiscardedFrameIsRemovedAndNotMeasuredLater) {
    metrics.StartFrame(100);
    metrics.StartFrame(200);
    metrics.AddEncoderDiscard(100);
    EXPECT_EQ(metrics.GetPendingCountForTesting(), 1u);
    metrics.EndFrame(100, true);  // finds nothing
    auto counters = metrics.GetCountersForTesting();
    EXPECT_EQ(counters.encoderDiscards, 1u);
    EXPECT_EQ(counters.framesMeasured, 0u);

    metrics.EndFrame(200, false);  // removed, not measured
    counters = metrics.GetCountersForTesting();
    EXPECT_EQ(counters.framesMeasured, 0u);
    EXPECT_EQ(counters.totalLatencyUs, 0);
    EXPECT_EQ(metrics.GetPendingCountForTesting(), 0u);
}

TEST_F(MetricsEvaluatorTest, SameSampleTimeMatchesTheOlderRecordFirst) {
    metrics.StartFrame(7);
    now += 50000;
    metrics.StartFrame(7);
    now += 10000;
    metrics.EndFrame(7, true);
    EXPECT_EQ(metrics.GetCountersForTesting().totalLatencyUs, 60000);
    metrics.EndFrame(7, true);
    EXPECT_EQ(metrics.GetCountersForTesting().totalLatencyUs, 60000 + 10000);
}

TEST_F(MetricsEvaluatorTest, UnmatchedRecordsArePrunedByAgeAndCount) {
    // A flood at one instant: bounded by the count limit.
    for (int i = 0; i < 100000; ++i) metrics.StartFrame(i);
    EXPECT_EQ(metrics.GetPendingCountForTesting(), MetricsEvaluator::kMaxPendingFrames);

    // 30 fps for a minute without a single EndFrame: bounded by the age limit.
    for (int i = 0; i < 1800; ++i) {
        now += 33333;
        metrics.StartFrame(1000000 + i);
    }
    EXPECT_LE(metrics.GetPendingCountForTesting(), 151u);
    EXPECT_GE(metrics.GetPendingCountForTesting(), 149u);

    // A frame still inside the age limit is still measured.
    const int64_t recent = 1000000 + 1799 - 100;
    metrics.EndFrame(recent, true);
    EXPECT_EQ(metrics.GetCountersForTesting().framesMeasured, 1u);
}

TEST_F(MetricsEvaluatorTest, KeepsTheNewestEncodeTimesOldestFirst) {
    for (int64_t us = 1; us <= 3; ++us) metrics.AddEncodeTime(us);
    EXPECT_EQ(metrics.GetEncodeTimesForTesting(), (std::vector<int64_t>{1, 2, 3}));
    for (int64_t us = 4; us <= 600; ++us) metrics.AddEncodeTime(us);
    const std::vector<int64_t> kept = metrics.GetEncodeTimesForTesting();
    ASSERT_EQ(kept.size(), 512u);
    EXPECT_EQ(kept.front(), 89);
    EXPECT_EQ(kept.back(), 600);
}

TEST(MetricsEvaluatorInstanceTest, OneProcessWideInstanceLogsTheLine) {
    MetricsEvaluator* instance = MetricsEvaluator::GetInstance();
    EXPECT_EQ(instance, MetricsEvaluator::GetInstance());
    const size_t before = TestLogFile::Instance().LineCount();
    for (int frame = 0; frame < 60; ++frame) {
        instance->StartFrame(int64_t{1} << 40 | frame);
        instance->EndFrame(int64_t{1} << 40 | frame, true);
    }
    const auto found = TestLogFile::Instance().LinesWith(
        {"DEBUG", "[MetricsEvaluator::UpdateAndShowMetrics@", "[SERVER] Rate: ", " fps  Lat.: 0 ms  Disc. cam.: 0"},
        before);
    EXPECT_EQ(found.size(), 1u);
}

TEST(MetricsEvaluatorFormatTest, LineHasThreeDecimalsAndDoubleSpaces) {
    EXPECT_EQ(MetricsEvaluator::FormatLine(29.97f, 123, 0, 4294967295u),
              "[SERVER] Rate: 29.970 fps  Lat.: 123 ms  Disc. cam.: 0  Disc. enc.: -1");
}

}  // namespace
