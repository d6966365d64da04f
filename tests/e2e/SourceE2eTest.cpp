// The capture device source chosen through the C interface, on a machine
// without a camera of its own: the test devices when asked for or as the
// automatic fallback, CameraError when only the system's may be used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "tests/e2e/E2eTest.h"

namespace {

using S = StatusRecorder;

class SourceE2eTest : public E2eTest {
protected:
    void SetUp() override {
        E2eTest::SetUp();
        ::unsetenv("NUV_TEST_DEVICES");  // the choice alone decides
    }
};

TEST_F(SourceE2eTest, ChoiceDecidesWithoutTheEnvironment) {
    if (MachineHasCamera()) GTEST_SKIP() << "this machine has a camera";
    struct Case {
        const char* name;
        int32_t source;
        int32_t closedWith;  // 0: listens
    };
    const Case cases[] = {
        {"test", NUV_SOURCE_TEST, 0},
        {"auto falls back", NUV_SOURCE_AUTO, 0},
        {"system", NUV_SOURCE_SYSTEM, NUV_CameraError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.Clear();
        ASSERT_EQ(nuv_stream_server_set_source(c.source), NUV_Success);
        ASSERT_EQ(nuv_stream_server_open(StatusRecorder::Record, true, false), NUV_Success);
        if (c.closedWith == 0) {
            ASSERT_TRUE(recorder.WaitForState(S::kListening, kSlow)) << Changes();
            EXPECT_EQ(nuv_stream_server_set_source(NUV_SOURCE_SYSTEM), NUV_AlreadyOpen);
            EXPECT_EQ(nuv_stream_server_close(), NUV_Success);
        } else {
            StatusChange closed{};
            ASSERT_TRUE(recorder.WaitForState(S::kClosed, kSlow, &closed)) << Changes();
            EXPECT_EQ(closed.code, c.closedWith) << Changes();
        }
    }
    EXPECT_EQ(nuv_stream_server_set_source(3), NUV_InvalidParameter);
    EXPECT_EQ(nuv_stream_server_set_source(-1), NUV_InvalidParameter);
    // Dispose forgets the choice: the environment decides again (no test devices here).
    ASSERT_EQ(nuv_stream_server_set_source(NUV_SOURCE_TEST), NUV_Success);
    nuv_stream_server_dispose();
    recorder.Clear();
    ASSERT_EQ(nuv_stream_server_open(StatusRecorder::Record, true, false), NUV_Success);
    StatusChange closed{};
    ASSERT_TRUE(recorder.WaitForState(S::kClosed, kSlow, &closed)) << Changes();
    EXPECT_EQ(closed.code, NUV_CameraError);
}

}  // namespace
