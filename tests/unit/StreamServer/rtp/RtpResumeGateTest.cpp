/*
 * Checks which frames RtpResumeGate lets through after a resume. Each table case closes a gate
 * with Resume, passes its frames in order and compares the verdicts. Stale frames are dropped, the
 * first acceptable one opens the gate as FirstAfterResume, and later ones get Send. The tests
 * after the table cover a gate that was never closed, one reopened by Open and one closed a second
 * time.
 */
#include "StreamServer/rtp/RtpResumeGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Verdict = RtpResumeGate::Verdict;

constexpr int64_t kResume = 50000000;  // the resume instant, 100-ns units
// A closed gate takes frames up to this much older than the resume: 49666667 is still fresh,
// 49666666 is stale. Once open, it no longer compares times, so even that older frame is sent.
constexpr int64_t kSlack = 333333;     // one frame at 30 fps

struct Frame {
    int64_t time;
    bool key;
};

struct GateCase {
    const char* name;
    bool video;  // frames refer to earlier ones: a key frame must come first
    std::vector<Frame> frames;
    std::vector<Verdict> verdicts;
    int keyQuestions = 0;  // asked only of fresh frames while the gate is closed
};

class RtpResumeGateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(RtpResumeGateTest, DropsWhatCameBeforeTheResumeThenSendsOn) {
    const GateCase& c = GetParam();
    RtpResumeGate gate;
    gate.Resume(kResume);
    std::vector<Verdict> verdicts;
    int keyQuestions = 0;
    for (const Frame& frame : c.frames) {
        // Counts its calls, so the test sees when the gate asks as well as what it decides. In the
        // last video case the stale frame and the one after the opening key frame are not asked
        // about, which leaves 3 questions for 5 frames.
        const auto isKey = [&frame, &keyQuestions] {
            ++keyQuestions;
            return frame.key;
        };
        // Without a callback there is no key frame to wait for, so the first fresh audio frame
        // opens the gate.
        verdicts.push_back(c.video ? gate.Pass(frame.time, kSlack, isKey) : gate.Pass(frame.time, kSlack, nullptr));
    }
    EXPECT_EQ(verdicts, c.verdicts);
    EXPECT_EQ(keyQuestions, c.keyQuestions);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RtpResumeGateTest,
    ::testing::Values(GateCase{"AudioHeldAndQueuedUnitsDropped",
                               false,
                               {{kResume - 20000000, false},
                                {kResume - 19786667, false},
                                {kResume + 100, false},
                                {kResume + 213433, false}},
                               {Verdict::Drop, Verdict::Drop, Verdict::FirstAfterResume, Verdict::Send}},
                      GateCase{"AudioWithinTheSlackIsFresh",
                               false,
                               {{kResume - kSlack, false}, {kResume - kSlack - 1, false}},
                               {Verdict::FirstAfterResume, Verdict::Send}},
                      GateCase{"AudioJustBeyondTheSlackIsStale",
                               false,
                               {{kResume - kSlack - 1, false}, {kResume, false}},
                               {Verdict::Drop, Verdict::FirstAfterResume}},
                      GateCase{"VideoStaleKeyFrameDropped",
                               true,
                               {{kResume - 20000000, true}, {kResume + 10, true}, {kResume + 333343, false}},
                               {Verdict::Drop, Verdict::FirstAfterResume, Verdict::Send},
                               1},
                      GateCase{"VideoFreshPredictedFramesWaitForAKeyFrame",
                               true,
                               {{kResume - 20000000, true},
                                {kResume + 10, false},
                                {kResume + 333343, false},
                                {kResume + 666676, true},
                                {kResume + 1000010, false}},
                               {Verdict::Drop, Verdict::Drop, Verdict::Drop, Verdict::FirstAfterResume, Verdict::Send},
                               3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RtpResumeGateArgsTest, OpenUntilAResumeAndAgainAfterOpen) {
    RtpResumeGate gate;
    EXPECT_EQ(gate.Pass(0, 0, [] { return false; }), Verdict::Send) << "a session starts open";
    gate.Resume(kResume);
    // Time 0 lies far before the resume and the slack is 0, so the frame is stale.
    EXPECT_EQ(gate.Pass(0, 0, nullptr), Verdict::Drop);
    gate.Open();  // the next session
    // The same early frame passes again, without being a key frame: Open must drop the old resume
    // time too.
    EXPECT_EQ(gate.Pass(0, 0, [] { return false; }), Verdict::Send);
}

TEST(RtpResumeGateArgsTest, ASecondResumeClosesAnOpenedGateAgain) {
    RtpResumeGate gate;
    gate.Resume(kResume);
    EXPECT_EQ(gate.Pass(kResume, kSlack, nullptr), Verdict::FirstAfterResume);
    gate.Resume(2 * kResume);
    // The open gate would have sent this frame; now it is measured against the second resume at
    // 100000000, whose slack reaches back only to 99666667.
    EXPECT_EQ(gate.Pass(kResume + 1, kSlack, nullptr), Verdict::Drop);
    EXPECT_EQ(gate.Pass(2 * kResume, kSlack, nullptr), Verdict::FirstAfterResume);
}

}  // namespace
