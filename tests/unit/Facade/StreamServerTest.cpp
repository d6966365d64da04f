#include "Facade/StreamServer.h"

#include <gtest/gtest.h>

#include "tests/unit/Facade/FacadeServerTest.h"

namespace {

// The handler holds the recorder by reference and may be called after the instance it was assigned
// to is gone, so the recorder must outlive both.
WrapperCLI::EventHandler RecordInto(StatusChangeRecorder& recorder) {
    return [&recorder](int32_t oldState, int32_t newState, int32_t code) { recorder.Add(oldState, newState, code); };
}

class WrapperStreamServerTest : public FacadeServerTest {};

TEST_F(WrapperStreamServerTest, OpenAndCloseReportTheirChanges) {
    WrapperCLI::StreamServer server;
    server.StatusChanged = RecordInto(first);
    EXPECT_EQ(server.Open(true, true), 100000);
    EXPECT_EQ(server.GetConnectedDeviceIp(), "");
    EXPECT_EQ(server.Close(), 100000);
    EXPECT_EQ(first.All(), (std::vector<Change>{{5, 0, 100000}, {0, 5, 100000}}));
}

TEST_F(WrapperStreamServerTest, RefusalsReportNothing) {
    WrapperCLI::StreamServer server;
    server.StatusChanged = RecordInto(first);
    EXPECT_EQ(server.Close(), 104501);
    EXPECT_EQ(server.Open(false, false), 104502);
    EXPECT_TRUE(first.All().empty());
    // One true flag is enough to open. The refused second Open leaves this single change as the
    // whole record.
    ASSERT_EQ(server.Open(true, false), 100000);
    EXPECT_EQ(server.Open(true, true), 104500);
    EXPECT_EQ(first.All(), (std::vector<Change>{{5, 0, 100000}}));
}

TEST_F(WrapperStreamServerTest, EmptyStatusChangedKeepsTheEarlierHandler) {
    WrapperCLI::StreamServer withHandler;
    withHandler.StatusChanged = RecordInto(first);
    ASSERT_EQ(withHandler.Open(true, true), 100000);
    ASSERT_EQ(withHandler.Close(), 100000);

    WrapperCLI::StreamServer withoutHandler;  // shares the server
    EXPECT_EQ(withoutHandler.Open(false, true), 100000);
    EXPECT_EQ(withoutHandler.Close(), 100000);
    // Each run may also have reached Listening on its own threads before its close.
    EXPECT_EQ(first.CountInto(0), 2u);
    EXPECT_EQ(first.CountInto(5), 2u);
    const size_t firstSeen = first.All().size();

    withoutHandler.StatusChanged = RecordInto(second);  // a new handler replaces it
    ASSERT_EQ(withoutHandler.Open(true, true), 100000);
    EXPECT_EQ(first.All().size(), firstSeen);
    const std::vector<Change> seen = second.All();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (Change{5, 0, 100000}));
}

TEST_F(WrapperStreamServerTest, DisposeClosesARunningServer) {
    WrapperCLI::StreamServer server;
    server.StatusChanged = RecordInto(first);
    ASSERT_EQ(server.Open(true, true), 100000);
    server.Dispose();
    EXPECT_EQ(first.All(), (std::vector<Change>{{5, 0, 100000}, {0, 5, 100000}}));
    server.Dispose();  // a second dispose does nothing
    EXPECT_EQ(first.All().size(), 2u);
}

TEST_F(WrapperStreamServerTest, DestructorClosesARunningServer) {
    {
        // The inner scope makes the destructor run before the record is checked; nothing calls
        // Close or Dispose here.
        WrapperCLI::StreamServer server;
        server.StatusChanged = RecordInto(first);
        ASSERT_EQ(server.Open(true, true), 100000);
    }
    EXPECT_EQ(first.All(), (std::vector<Change>{{5, 0, 100000}, {0, 5, 100000}}));
}

// After one instance is disposed, the others work on a fresh server, and the
// disposed one's destructor leaves that server alone.
TEST_F(WrapperStreamServerTest, OtherInstancesOutliveADispose) {
    WrapperCLI::StreamServer other;
    {
        WrapperCLI::StreamServer disposed;
        disposed.StatusChanged = RecordInto(first);
        ASSERT_EQ(disposed.Open(true, true), 100000);
        disposed.Dispose();
        // Dispose has already closed the server for everyone, so there is nothing left for this
        // instance to close.
        EXPECT_EQ(other.Close(), 104501);
        EXPECT_EQ(other.Open(true, true), 100000);
    }
    // Checked after the destructor of the disposed instance has run: had it closed the fresh
    // server, a fourth change {0, 5, 100000} would stand here.
    EXPECT_EQ(first.All(), (std::vector<Change>{{5, 0, 100000}, {0, 5, 100000}, {5, 0, 100000}}));
    EXPECT_EQ(other.Close(), 100000);
    EXPECT_EQ(first.All().back(), Change(0, 5, 100000));
}

}  // namespace
