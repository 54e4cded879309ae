// Where the state between runs lives, and which directories are refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/state_dir.h"
#include "tests/support/netns.h"

namespace {

// Sets or clears an environment variable for the test's lifetime.
class EnvVar {
public:
    // A null value removes the variable. The name is kept as a pointer, not copied, so it must
    // outlive the object; the tests pass literals.
    EnvVar(const char* name, const char* value) : name_(name)
    {
        // Copied into a string before the change below, because setenv or unsetenv may invalidate
        // what getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Objects for the same name may be nested: they are destroyed in reverse order, so each puts
    // back what it found.
    ~EnvVar()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, possibly over a later value.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
    // No value means the variable was not set, which differs from set but empty.
    std::optional<std::string> old_;
};

TEST(StateDir, ChoiceByUserAndEnvironment)
{
    // A null pointer leaves the variable unset. The order the table fixes: the override wins for
    // everyone and is used without adding "lanflash"; then root gets /var/lib whatever XDG says;
    // then an absolute XDG path; then the home directory. A trailing slash is dropped, so
    // "/srv/lf/" gives "/srv/lf".
    struct Case {
        const char* override_;
        const char* xdg;
        const char* home;
        // Passed in as an argument, so both branches are tested whoever runs the tests.
        bool root;
        const char* expected;
    } cases[] = {
        {nullptr, nullptr, "/home/ann", true, "/var/lib/lanflash"},
        {nullptr, "/xdg", "/home/ann", true, "/var/lib/lanflash"},
        // A user who runs with file capabilities cannot write /var/lib.
        {nullptr, nullptr, "/home/ann", false, "/home/ann/.local/state/lanflash"},
        {nullptr, "/xdg/state/", "/home/ann", false, "/xdg/state/lanflash"},
        {nullptr, "", "/home/ann", false, "/home/ann/.local/state/lanflash"},
        {nullptr, "relative", "/home/ann", false, "/home/ann/.local/state/lanflash"},
        {"/srv/lf/", "/xdg", "/home/ann", false, "/srv/lf"},
        {"/srv/lf", nullptr, "/home/ann", true, "/srv/lf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expected) + (c.root ? " as root" : " as a user"));
        EnvVar o("LANFLASH_STATE_DIR", c.override_);
        EnvVar x("XDG_STATE_HOME", c.xdg);
        EnvVar h("HOME", c.home);
        EXPECT_EQ(state_dir_path_as(c.root), c.expected);
    }
}

class EnsureStateDir : public ::testing::Test {
protected:
    std::string dir(const std::string& name) { return tmp_.file(name); }
    // The override holds for this one call; the earlier value is back when it returns.
    int ensure_at(const std::string& path, std::string* problem)
    {
        EnvVar o("LANFLASH_STATE_DIR", path.c_str());
        return ensure_state_dir(problem);
    }
    TempDir tmp_;
};

TEST_F(EnsureStateDir, MakesMissingDirectoriesOwnerOnly)
{
    EnvVar o("LANFLASH_STATE_DIR", nullptr);
    EnvVar x("XDG_STATE_HOME", dir("home/.local/state").c_str());
    // A strict umask would hide a mode that is too wide: 0777 under 077 also ends up as 0700.
    const mode_t old = umask(0);  // the modes are ours, whatever the umask
    std::string problem;
    // Root would ignore XDG_STATE_HOME and use /var/lib, so as root the override keeps the test
    // inside its temporary directory.
    const int rc = geteuid() == 0 ? ensure_at(dir("home/.local/state/lanflash"), &problem)
                                  : ensure_state_dir(&problem);
    // Put back before the assertion, which leaves the function when it fails.
    umask(old);
    ASSERT_EQ(rc, 0) << problem;
    for (const char* d :
         {"home", "home/.local", "home/.local/state", "home/.local/state/lanflash"}) {
        struct stat st {};
        ASSERT_EQ(stat(dir(d).c_str(), &st), 0) << d;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << d;
        // The mask takes in the set-id and sticky bits too, so none of them may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
    // An existing directory of ours is fine.
    EXPECT_EQ(ensure_at(dir("home/.local/state/lanflash"), nullptr), 0);
}

TEST_F(EnsureStateDir, RefusesWhatSomeoneElseCouldSwap)
{
    ASSERT_EQ(mkdir(dir("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink(dir("real").c_str(), dir("link").c_str()), 0);
    ASSERT_EQ(mkdir(dir("shared").c_str(), 0700), 0);
    // The mode is set by chmod because mkdir's is cut by the umask: 0770 under 022 would become
    // 0750, and the case would no longer test group write.
    ASSERT_EQ(chmod(dir("shared").c_str(), 0770), 0);
    ASSERT_EQ(mkdir(dir("public").c_str(), 0700), 0);
    // The sticky bit does not make a directory that all can write acceptable.
    ASSERT_EQ(chmod(dir("public").c_str(), 01777), 0);
    ASSERT_TRUE(write_file(dir("file"), "x"));
    ASSERT_EQ(mkdir(dir("foreign").c_str(), 0700), 0);
    // Fails for an ordinary user; the result decides whether the "foreign" case can run.
    const bool canGiveAway = chown(dir("foreign").c_str(), 65534, 65534) == 0;

    struct Case {
        const char* name;
        int error;
        const char* says;
    } cases[] = {
        {"link", ELOOP, "is a symbolic link"},
        {"shared", EPERM, "can be written by other users"},
        {"public", EPERM, "can be written by other users"},
        {"file", ENOTDIR, "is not a directory"},
        {"foreign", EPERM, "belongs to another user"},
        {"file/below", ENOTDIR, "cannot be created"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "foreign" && !canGiveAway)
            continue;  // only root can hand a directory to another user
        SCOPED_TRACE(c.name);
        std::string problem;
        // The table holds positive errno values, and the function returns them negated.
        EXPECT_EQ(ensure_at(dir(c.name), &problem), -c.error);
        EXPECT_EQ(problem.rfind("The state directory " + dir(c.name) + " ", 0), 0u) << problem;
        EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    }
    // The link's target itself is fine.
    EXPECT_EQ(ensure_at(dir("real"), nullptr), 0);
}

}  // namespace
