// "localip.ini": its bytes, and what it does to whatever stood in its place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "netreach/route_repair.h"
#include "tests/support/netns.h"

namespace {

// Has write_result_file write into a directory of the test's own, then compares what stands there
// byte for byte. SetUp passes the directory through LANFLASH_STATE_DIR before the test body runs,
// and path() names the result file inside it for the checks. GoogleTest builds a new fixture
// object for each test, and TearDown clears the variable so that it does not reach later tests.
class ResultFile : public ::testing::Test {
protected:
    void SetUp() override { setenv("LANFLASH_STATE_DIR", dir_.path().c_str(), 1); }
    void TearDown() override { unsetenv("LANFLASH_STATE_DIR"); }
    std::string path() const { return dir_.file(kResultFileName); }
    TempDir dir_;
};

TEST_F(ResultFile, DeviceLineFeedLocalAndNothingAfter)
{
    ASSERT_EQ(write_result_file("192.168.0.1", "192.168.0.99"), 0);
    EXPECT_EQ(read_file(path()), "192.168.0.1\n192.168.0.99");
    // A second run replaces the content whole.
    ASSERT_EQ(write_result_file("10.0.0.138", "10.0.0.5"), 0);
    // 19 bytes now against 24 before: writing over the old text without truncating would leave
    // five stale bytes at the end.
    EXPECT_EQ(read_file(path()), "10.0.0.138\n10.0.0.5");
}

TEST_F(ResultFile, ReadOnlyEarlierFileIsReplaced)
{
    // Mode 0444 keeps an ordinary user from opening the file for writing, so success means the
    // file itself was replaced.
    ASSERT_TRUE(write_file(path(), "192.168.0.1\n192.168.0.250 and more old bytes", 0444));
    ASSERT_EQ(write_result_file("192.168.0.1", "192.168.0.99"), 0);
    EXPECT_EQ(read_file(path()), "192.168.0.1\n192.168.0.99");
}

TEST_F(ResultFile, SymbolicLinkInItsPlaceIsReplacedNotFollowed)
{
    const std::string target = dir_.file("elsewhere");
    ASSERT_TRUE(write_file(target, "precious"));
    ASSERT_EQ(symlink(target.c_str(), path().c_str()), 0);
    ASSERT_EQ(write_result_file("192.168.0.1", "192.168.0.99"), 0);
    EXPECT_EQ(read_file(target), "precious");
    struct stat st {};
    // lstat examines the entry itself; stat would follow a leftover link and report the regular
    // file behind it.
    ASSERT_EQ(lstat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(path()), "192.168.0.1\n192.168.0.99");
}

TEST_F(ResultFile, DeviceTextOfHundredCharactersIsRefusedAndTheFileKept)
{
    ASSERT_TRUE(write_file(path(), "earlier"));
    EXPECT_EQ(write_result_file(std::string(100, '1').c_str(), "192.168.0.99"), -1);
    EXPECT_EQ(read_file(path()), "earlier");
    // One character fewer passes, which pins the limit from both sides.
    EXPECT_EQ(write_result_file(std::string(99, '1').c_str(), "192.168.0.99"), 0);
}

TEST_F(ResultFile, NoTemporaryFileLeftBehind)
{
    ASSERT_EQ(write_result_file("192.168.0.1", "192.168.0.99"), 0);
    ASSERT_EQ(write_result_file("192.168.0.2", "192.168.0.98"), 0);
    std::vector<std::string> names;
    DIR* d = opendir(dir_.path().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    closedir(d);
    EXPECT_EQ(names, std::vector<std::string>{kResultFileName});
}

}  // namespace
