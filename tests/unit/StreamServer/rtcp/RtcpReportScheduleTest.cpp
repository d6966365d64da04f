#include "StreamServer/rtcp/RtcpReportSchedule.h"

#include <gtest/gtest.h>

namespace {

// Each step: maybe a packet, then whether a report is due at that time; a
// due report is sent.
TEST(RtcpReportScheduleTest, FirstAfterTheFirstPacketOfEveryPlayThenEveryTwoSeconds) {
    RtcpReportSchedule schedule;
    const struct {
        int64_t nowMs;
        bool packet;
        bool play;
        bool due;
    } steps[] = {
        {0, false, false, false},     // nothing sent yet
        {10, true, false, true},      // right after the first packet
        {20, true, false, false},     //
        {2009, true, false, false},   //
        {2010, true, false, true},    // two seconds later
        {3000, false, true, false},   // PLAY again: waits for a packet
        {3005, true, false, true},    // right after it
        {5004, false, false, false},  //
        {5005, false, false, true},   // the interval runs without packets too
    };
    for (const auto& step : steps) {
        if (step.play) schedule.ReportAfterNextPacket();
        if (step.packet) schedule.NotePacket(100);
        EXPECT_EQ(schedule.IsDue(step.nowMs), step.due) << step.nowMs;
        if (step.due) schedule.MarkSent(step.nowMs);
    }
    EXPECT_EQ(schedule.GetPacketCount(), 5u);
    EXPECT_EQ(schedule.GetOctetCount(), 500u);
}

}  // namespace
