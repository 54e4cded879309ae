#pragma once
// A package directory as the current directory, and a state directory of the
// test's own, as upgrade has them when started in its package: the flow reads
// the package from "." and keeps its lock, backup and logs in the state
// directory. Back where the test was, without LANFLASH_STATE_DIR, when the
// fixture ends (leave) or this goes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <unistd.h>

class PackageCwd {
public:
    PackageCwd() = default;
    PackageCwd(const PackageCwd&) = delete;
    PackageCwd& operator=(const PackageCwd&) = delete;
    ~PackageCwd() { leave(); }

    // Call with ASSERT_NO_FATAL_FAILURE; a failure changes nothing.
    void enter(const std::string& package, const std::string& stateDir)
    {
        char cwd[PATH_MAX];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(package.c_str()), 0) << package;
        from_ = cwd;
        setenv("LANFLASH_STATE_DIR", stateDir.c_str(), 1);
    }
    void leave()
    {
        if (from_.empty())
            return;
        unsetenv("LANFLASH_STATE_DIR");
        EXPECT_EQ(chdir(from_.c_str()), 0) << from_;
        from_.clear();
    }

private:
    std::string from_;
};
