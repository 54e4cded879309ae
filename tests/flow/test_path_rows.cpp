// The rows of the upgrade paths: each row is its path's, and what the fields
// say of one another holds, so that a new row cannot contradict itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "upgrade/flow/path_rows.h"
#include "upgrade/flow/path_script.h"

namespace {

bool has(const PathRow& row, FlowStep step)
{
    return std::find(row.steps.begin(), row.steps.end(), step) != row.steps.end();
}

TEST(PathRows, EachRowIsItsPathsAndAgreesWithItself)
{
    for (const UpgradePath path :
         {UpgradePath::LegacyPath, UpgradePath::DirectPath, UpgradePath::ServerPath}) {
        const PathRow& row = path_row(path);
        SCOPED_TRACE(row.script);
        EXPECT_EQ(row.path, path);
        EXPECT_STREQ(script_file_for(path), row.script);
        ASSERT_GE(row.steps.size(), 4u);
        EXPECT_EQ(row.steps.front(), FlowStep::CheckVersion);
        EXPECT_EQ(row.steps[1], FlowStep::Send);
        // The device's own answer ends the run where the reboot is followed
        // by echo; where the settings come back, their restore and save do.
        EXPECT_EQ(has(row, FlowStep::DeviceUp), row.followRebootByEcho);
        EXPECT_EQ(has(row, FlowStep::Restoring) && has(row, FlowStep::Saving), row.carriesSettings);
        EXPECT_EQ(row.followRebootByEcho, row.needs == PathNeed::EchoSocket);
        // imgserv is fetched from by the device: its traffic must come in,
        // and imgserv's address needs the capability.
        if (row.servesImages) {
            EXPECT_TRUE(row.deviceStartsTraffic);
            EXPECT_EQ(row.needs, PathNeed::NetAdmin);
        }
        EXPECT_NE(row.rebootTicks, -1);
        EXPECT_NE(std::string(row.firstStatus), "");
        EXPECT_NE(std::string(row.doneStatus), "");
    }
    // Three scripts, one per path.
    EXPECT_STRNE(path_row(UpgradePath::LegacyPath).script,
                 path_row(UpgradePath::DirectPath).script);
    EXPECT_STRNE(path_row(UpgradePath::DirectPath).script,
                 path_row(UpgradePath::ServerPath).script);
    EXPECT_STRNE(path_row(UpgradePath::LegacyPath).script,
                 path_row(UpgradePath::ServerPath).script);
}

}  // namespace
