// The toolkit variables that load code go before the toolkit starts in a
// process that holds any capability, and only then.
#include <gtest/gtest.h>

#include <cstdlib>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/capability.h"
#include "upgrade/core/code_environment.h"

namespace {

// Must match what the code under test removes, name for name: the tests compare its return value
// with the size of this array, so 7 set variables have to give a count of 7.
const char* const kLoading[] = {"QT_PLUGIN_PATH",    "QT_QPA_PLATFORM_PLUGIN_PATH",
                                "QT_STYLE_OVERRIDE", "QML2_IMPORT_PATH",
                                "QML_IMPORT_PATH",   "GTK_MODULES",
                                "GIO_EXTRA_MODULES"};
// Near misses: "XQT_PLUGIN_PATH" holds a loading name behind another letter, and "QTX" shares just
// the first two letters. A match by substring or by a bare "QT" would remove them and fail the
// test.
const char* const kOthers[] = {"LANFLASH_TEST_KEEP", "XQT_PLUGIN_PATH", "QTX"};

void set_all()
{
    for (const char* name : kLoading)
        setenv(name, "/tmp/member-plugins", 1);
    for (const char* name : kOthers)
        setenv(name, "stays", 1);
}

bool drop_every_capability()
{
    // Pid 0 means the calling thread. Version 3 spreads the 64-bit sets over two 32-bit elements,
    // and the zeroed array clears the effective, permitted and inheritable sets together.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    return syscall(SYS_capset, &header, data) == 0;
}

TEST(CodeEnvironment, LoadingVariablesGoOthersStay)
{
    set_all();
    EXPECT_EQ(clear_code_loading_environment(), std::size(kLoading));
    for (const char* name : kLoading)
        EXPECT_EQ(std::getenv(name), nullptr) << name;
    for (const char* name : kOthers) {
        ASSERT_NE(std::getenv(name), nullptr) << name;
        unsetenv(name);
    }
}

TEST(CodeEnvironment, ClearedOnlyWithACapability)
{
    // A dropped capability can't be taken back, so the drop happens in a child and the parent
    // keeps its own for the second half.
    const pid_t child = fork();
    if (child == 0) {
        // Without any capability: nothing is removed.
        set_all();
        const bool ok = drop_every_capability() && !has_any_capability() &&
                        clear_code_loading_environment_if_privileged() == 0 &&
                        std::getenv("QT_PLUGIN_PATH") != nullptr;
        // _exit skips the exit handlers and buffered output copied from the parent; the status is
        // the child's sole report.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (!has_any_capability())
        GTEST_SKIP() << "no capability to hold here";
    // The child's variables were set in its own copy of the environment, so the parent sets them
    // here for itself.
    set_all();
    EXPECT_EQ(clear_code_loading_environment_if_privileged(), std::size(kLoading));
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"), nullptr);
    for (const char* name : kOthers)
        unsetenv(name);
}

}  // namespace
