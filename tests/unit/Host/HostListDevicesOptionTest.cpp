/*
 * Checks that listing devices is accepted with both media switched off, a pair that otherwise
 * fails because it leaves nothing to stream.
 */
#include <gtest/gtest.h>

#include "Host/HostOptions.h"

namespace {

TEST(HostListDevicesOptionTest, ListingNeedsNoMedium) {
    const auto options = HostOptions::Parse({"--list-devices", "--no-video", "--no-audio", "--source", "test"});
    EXPECT_EQ(options.Error(), "");
    EXPECT_TRUE(options.ListDevices());
    EXPECT_EQ(options.DeviceSource(), HostOptions::Source::Test);
    EXPECT_FALSE(HostOptions::Parse({}).ListDevices());
    EXPECT_NE(HostOptions::Usage("nuv").find("--list-devices"), std::string::npos);
}

}  // namespace
