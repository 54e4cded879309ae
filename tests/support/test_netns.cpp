#include <gtest/gtest.h>

#include "tests/support/netns.h"

TEST(Netns, DeviceNamespaceAnswersAndNothingElseIsReachable)
{
    NETNS_REQUIRED();
    DeviceNetns dev;
    ASSERT_TRUE(dev.ok());
    EXPECT_EQ(run_command({"ping", "-c", "1", "-W", "1", DeviceNetns::kDeviceIp}), 0);
    // Our namespace has no default route: the outside world does not exist here.
    EXPECT_NE(run_command({"ping", "-c", "1", "-W", "1", "192.168.1.1"}), 0);
}
