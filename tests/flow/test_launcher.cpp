// The lanflash launcher (dist/lanflash.in) as the menu entry and a person
// start it: a package folder first becomes upgrade's --package, once, and
// every other word goes on as it stands. upgrade here is a stand-in that
// says what it was given, but for --help, which is upgrade's own.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/program.h"
#include "upgrade/flow/command_line.h"

namespace {

class Launcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ifstream in(std::string(LANFLASH_SOURCE_DIR) + "/dist/lanflash.in");
        std::ostringstream text;
        text << in.rdbuf();
        std::string launcher = text.str();
        ASSERT_FALSE(launcher.empty());
        const std::string mark = "@LANFLASH_PKGDIR_ABS@";
        // Replaces every occurrence, searching from the start each time; it ends because the
        // folder's path does not contain the mark.
        for (std::size_t at; (at = launcher.find(mark)) != std::string::npos;)
            launcher.replace(at, mark.size(), dir_.path());
        ASSERT_TRUE(write_file(dir_.file("lanflash"), launcher, 0755));
        // Each argument is printed between angle brackets, so a folder with a blank in its name
        // shows whether it arrived whole: "</media/a pkg/upgrade.ini>" is one argument.
        ASSERT_TRUE(write_file(dir_.file("upgrade"),
                               "#!/bin/sh\n"
                               "[ \"$1\" = --help ] && exec " UPGRADE_PATH " --help\n"
                               "for a in \"$@\"; do printf '<%s>' \"$a\"; done\n",
                               0755));
    }
    ProgramRun lanflash(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {"/bin/sh", dir_.file("lanflash")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, "", 10000);
    }

    TempDir dir_;
};

TEST_F(Launcher, APackageFolderBecomesThePackageOptionOnce)
{
    // Only a folder in first place is turned into --package. After "--terminal" the same folder
    // goes on unchanged, and upgrade's own parser has to judge it.
    const struct {
        std::vector<std::string> args;
        const char* given;
    } cases[] = {
        {{}, ""},
        {{"/media/pkg", "--terminal"}, "<--package></media/pkg><--terminal>"},  // the menu entry's
        {{"/media/pkg"}, "<--package></media/pkg>"},
        {{"/media/a pkg/upgrade.ini", "-restore"},
         "<--package></media/a pkg/upgrade.ini><-restore>"},
        {{"--terminal", "/media/pkg"}, "<--terminal></media/pkg>"},
        {{"-restore", "--yes"}, "<-restore><--yes>"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = lanflash(c.args);
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(c.args) << run.err;
        EXPECT_EQ(run.out, c.given) << ::testing::PrintToString(c.args);
    }
}

TEST_F(Launcher, ItsHelpHasEveryOptionOfUpgrade)
{
    const ProgramRun run = lanflash({"--help"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Usage: lanflash [FOLDER] ", 0), 0u) << run.out;
    // An option is looked for at the start of a line, after two blanks, by its alias if it has
    // one, since the alias comes first there.
    for (const UpgradeOption& o : upgrade_options())
        EXPECT_NE(run.out.find(std::string("\n  ") + (*o.alias ? o.alias : o.name)),
                  std::string::npos)
            << o.name << "\n"
            << run.out;
}

}  // namespace
