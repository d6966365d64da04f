// The end-to-end fixture in the RTSP answer profile its parameter names
// (E2eTest::kExact or E2eTest::kStandard), set before the server opens.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nuv_stream_server.h"
#include "tests/e2e/E2eTest.h"

class ProfiledE2eTest : public E2eTest, public ::testing::WithParamInterface<int32_t> {
public:
    // The parameterised tests' name suffix: "Exact" or "Standard".
    static std::string ProfileName(const ::testing::TestParamInfo<int32_t>& info) {
        return info.param == kExact ? "Exact" : "Standard";
    }

protected:
    void SetUp() override {
        E2eTest::SetUp();
        ASSERT_EQ(nuv_stream_server_set_rtsp_profile(GetParam()), kSuccess);
    }
};
