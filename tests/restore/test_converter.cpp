// bind_converter with the real library and with stand-ins that lack an
// export, each put into the working directory as libconvert.so.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/restore/restore_fixture.h"
#include "upgrade/core/run_dir.h"

namespace {

using Converter = RestoreFixture;

void install_library(const char* from)
{
    std::filesystem::copy_file(from, "libconvert.so",
                               std::filesystem::copy_options::overwrite_existing);
}

TEST_F(Converter, MissingLibraryBindsNothing)
{
    EXPECT_EQ(bind_converter(), 0);
    EXPECT_EQ(bound_key_filter(), nullptr);
}

TEST_F(Converter, MissingFilterExportGivesZero)
{
    install_library(LF_FAKE_CONVERT_NOFILTER);
    EXPECT_EQ(bind_converter(), 0);
    EXPECT_EQ(bound_key_filter(), nullptr);
}

// The filter found before the missing checkVersion stays in force.
TEST_F(Converter, MissingCheckVersionGivesZeroButKeepsTheFilter)
{
    install_library(LF_FAKE_CONVERT_NOCHECK);
    EXPECT_EQ(bind_converter(), 0);
    ASSERT_NE(bound_key_filter(), nullptr);

    write_backup("Mode=2\nOther=9\n");
    device_.config = "Mode=1\nOther=1\n";
    EXPECT_EQ(merge_settings(dev_), kMergeSent);
    EXPECT_EQ(device_.received, "Mode=1\r\nOther=9\r\n");
}

TEST_F(Converter, BothExportsGiveTheCheckResult)
{
    install_library(LF_FAKE_CONVERT_BOTH);
    EXPECT_EQ(bind_converter(), 5);
    EXPECT_NE(bound_key_filter(), nullptr);
    // A second call binds again.
    EXPECT_EQ(bind_converter(), 5);
}

TEST_F(Converter, RealLibrary)
{
    install_library(LF_REAL_CONVERT);
    // Device 1.60.10.0.30 to package 1.60.10.0.70: the first built-in row.
    write_file("ver", "1.60.10.0.30-device\n");
    write_file("ver.dat", "1.60.10.0.70-package\n");
    EXPECT_EQ(bind_converter(), 1);

    write_backup("Version=9\nFirmwareVersion=9\neth_connected=1\nOther=9\nLAN_IP=10.0.0.1\n");
    device_.config = "Version=1\nFirmwareVersion=1\neth_connected=0\nOther=1\nLAN_IP=a\n";
    EXPECT_EQ(merge_settings(dev_), kMergeSent);
    EXPECT_EQ(
        device_.received,
        "Version=1\r\nFirmwareVersion=1\r\neth_connected=0\r\nOther=9\r\nLAN_IP=10.0.0.1\r\n");
}

TEST_F(Converter, TheRealLibraryReadsTheRunDirectorysVer)
{
    install_library(LF_REAL_CONVERT);
    // A stale "ver" of an earlier run in the package folder would carry
    // nothing; the one this run fetched into its directory carries.
    write_file("ver", "1.60.10.0.99-stale\n");
    write_file("ver.dat", "1.60.10.0.70-package\n");
    const std::string state = dir_.file("state");
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(open_run_dir(state, nullptr), 0);
    write_file(run_file_path("ver"), "1.60.10.0.30-device\n");
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    EXPECT_EQ(bind_converter(), 1);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before);  // the process's directory never moved
    EXPECT_EQ(read_file(run_file_path("ver.dat")), "1.60.10.0.70-package\n");
    EXPECT_EQ(read_file("ver"), "1.60.10.0.99-stale\n");
    close_run_dir(true);
}

TEST_F(Converter, UnmatchedVersionsGiveZeroFromTheRealLibrary)
{
    install_library(LF_REAL_CONVERT);
    EXPECT_EQ(bind_converter(), 0);  // no "ver" in the working directory
    EXPECT_NE(bound_key_filter(), nullptr);
}

}  // namespace
