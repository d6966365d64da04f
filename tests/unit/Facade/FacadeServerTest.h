// Fixture of the facade tests: a disposed server and two empty recorders
// around each test. The recorders are process-wide because the library keeps
// the last registered handler between tests.
#pragma once

#include <gtest/gtest.h>

#include "nuv_stream_server.h"
#include "tests/support/StatusChangeRecorder.h"

class FacadeServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        nuv_stream_server_dispose();
        first.Clear();
        second.Clear();
    }
    void TearDown() override { nuv_stream_server_dispose(); }

    StatusChangeRecorder& first = StatusChangeRecorder::Shared(0);
    StatusChangeRecorder& second = StatusChangeRecorder::Shared(1);
};
