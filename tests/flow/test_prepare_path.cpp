// The path preparation's boxes and backups, and the script start's byte
// total, with a scripted person.
#include <gtest/gtest.h>

#include <dirent.h>
#include <thread>

#include "common/state_dir.h"
#include "tests/support/flow_fixture.h"
#include "upgrade/flow/path_preparation.h"
#include "upgrade/flow/path_script.h"
#include "upgrade/flow/run_needs.h"
#include "upgrade/res/string_table.h"
#include "upgrade/restore/backup.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/script_runner.h"

namespace {

// Runs prepare_upgrade_path, start_upgrade_script and check_run_needs against faked operations, a
// faked device and scripted box answers, then compares the boxes shown, the operations logged and
// the exit codes recorded. Input and result travel largely through globals such as g_upgradePath,
// g_restoreState, g_backupPath and g_scriptFile, so a test has to set the path before the call it
// examines. The path preparation tests go through the boxes and the backup file. The script tests
// write real script and image files, and also have a runner thread and an open script stream to
// clean up.
class PreparePath : public FlowTest {
protected:
    // Clears what earlier calls recorded, so the expectations that follow describe this call
    // alone. Files in the state directory and g_restoreState are left as they are, which lets a
    // second call meet the backup made by the first.
    bool prepare(UpgradePath path, std::initializer_list<BoxAnswer> answers = {})
    {
        g_upgradePath = path;
        ui_.answers.assign(answers.begin(), answers.end());
        ui_.boxes.clear();
        ops_.log.clear();
        g_flowExits.clear();
        return prepare_upgrade_path(ops_, device_);
    }
    // The prefix test keeps "router80-..." and passes over the current backup, "router80.cfg". A
    // directory that cannot be opened gives an empty list. readdir promises no order, so callers
    // should rely on the count or on a sole entry.
    static std::vector<std::string> kept_backups()
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(state_dir_path().c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("router80-", 0) == 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
};

TEST_F(PreparePath, DirectAndLegacy)
{
    EXPECT_TRUE(prepare(UpgradePath::DirectPath));
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{kText105});
    EXPECT_TRUE(ops_.log.empty());

    EXPECT_TRUE(prepare(UpgradePath::LegacyPath));
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{kText106});
    // The whole log is compared, so the backup must come before the credentials are loaded.
    EXPECT_EQ(ops_.log, (std::vector<std::string>{"backup", "load-credentials"}));
    EXPECT_EQ(std::string(g_backupPath), state_file_path("router80.cfg"));
    EXPECT_EQ(read_file(g_backupPath), device_.deviceSettings);
}

TEST_F(PreparePath, ServerPathBoxSequences)
{
    const struct {
        const char* localIp;
        int32_t restoreBefore;
        std::vector<BoxAnswer> answers;
        std::vector<const char*> boxes;
        bool goesOn;
        int32_t restoreAfter;
    } cases[] = {
        {"192.168.0.99", RestorePending, {}, {kText108, kText107}, true, RestorePending},
        {"10.0.0.5", RestorePending, {}, {kText110, kText111, kText107}, true, RestoreUnavailable},
        {"192.168.0.99",
         RestoreUnavailable,
         {},
         {kText110, kText109, kText107},
         true,
         RestoreUnavailable},
        {"", RestorePending, {}, {kText110, kText111, kText107}, true, RestoreUnavailable},
        {"192.168.0.99", RestorePending, {BoxAnswer::No}, {kText108}, false, RestorePending},
        {"10.0.0.5",
         RestorePending,
         {BoxAnswer::Yes, BoxAnswer::Cancel},
         {kText110, kText111},
         false,
         RestoreUnavailable},
        {"192.168.0.99",
         RestoreUnavailable,
         {BoxAnswer::Yes, BoxAnswer::Cancel},
         {kText110, kText109},
         false,
         RestoreUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.localIp) + " " + std::to_string(c.restoreBefore));
        ops_.localIp = c.localIp;
        g_restoreState = c.restoreBefore;
        // The reset is repeated here because prepare() takes an initializer_list, which a row's
        // vector cannot be converted to.
        g_upgradePath = UpgradePath::ServerPath;
        ui_.answers.assign(c.answers.begin(), c.answers.end());
        ui_.boxes.clear();
        ops_.log.clear();
        g_flowExits.clear();
        EXPECT_EQ(prepare_upgrade_path(ops_, device_), c.goesOn);
        EXPECT_EQ(ui_.boxes, std::vector<std::string>(c.boxes.begin(), c.boxes.end()));
        EXPECT_EQ(g_restoreState.load(), c.restoreAfter);
        // The address and its adapter are recorded for refused rows and for the empty address as
        // well.
        EXPECT_EQ(g_localAddress.address, c.localIp);
        EXPECT_EQ(g_localAddress.adapter, 7);
        // A refusal must leave no backup behind and record exactly one exit with code 1.
        EXPECT_EQ(ops_.count("backup"), c.goesOn ? 1 : 0);
        EXPECT_EQ(ops_.count("load-credentials"), 0);
        EXPECT_EQ(g_flowExits, c.goesOn ? std::vector<int>{} : std::vector<int>{1});
    }
}

TEST_F(PreparePath, EarlierBackupIsKeptUnderADatedName)
{
    ASSERT_EQ(ensure_state_dir(), 0);
    // g_backupPath has to be built before the earlier backup can be written through it.
    ASSERT_EQ(build_backup_path(), 0);
    ASSERT_TRUE(write_file(g_backupPath, "SYS_Name=kept\n", 0600));
    device_.deviceSettings = "SYS_Name=default\n";
    EXPECT_TRUE(prepare(UpgradePath::LegacyPath));
    EXPECT_EQ(read_file(g_backupPath), "SYS_Name=default\n");
    auto kept = kept_backups();
    ASSERT_EQ(kept.size(), 1u);
    const std::string path = state_file_path(kept[0].c_str());
    EXPECT_EQ(read_file(path), "SYS_Name=kept\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 takes in the setuid, setgid and sticky bits, so the kept file must have
    // exactly the mode 0600 it was written with.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Two runs in the same second keep both earlier files.
    EXPECT_TRUE(prepare(UpgradePath::ServerPath));
    EXPECT_EQ(kept_backups().size(), 2u);
}

TEST_F(PreparePath, BackupThatCannotBeMadeIsFatal)
{
    device_.deviceSettings = "x";
    // A regular file occupies the state directory's path, so the directory cannot be created, and
    // the box has to name that path.
    ASSERT_TRUE(write_file(dir_.file("state"), "not a directory"));
    EXPECT_FALSE(prepare(UpgradePath::LegacyPath));
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].find(dir_.file("state")), std::string::npos) << ui_.boxes[0];
    EXPECT_EQ(g_flowExits, std::vector<int>{1});
}

class ScriptStart : public FlowTest {
protected:
    void TearDown() override
    {
        // Assigning an empty jthread requests a stop and joins the old thread. This comes before
        // the fclose so that the thread cannot be using the stream when it is closed.
        runner_ = std::jthread();
        // The exchange leaves null behind, so the stream is closed only once.
        if (FILE* f = g_scriptFile.exchange(nullptr))
            fclose(f);
        FlowTest::TearDown();
    }
    std::jthread runner_;
};

TEST_F(ScriptStart, TotalsPutLinesButNotTheLockFile)
{
    ASSERT_TRUE(write_file("tftplock.key", std::string(30, 'k')));
    ASSERT_TRUE(write_file("a.img", std::string(1000, 'a')));
    ASSERT_TRUE(write_file("b.img", std::string(24, 'b')));
    // Only a line with the word "put" and two names counts, whatever the blanks around them: the
    // tabbed line adds 1000 and the last one 24, which makes 1024. "put b.img" would add another
    // 24 and "puts" another 1000 if they were counted.
    ASSERT_TRUE(write_file("tftpupd1.ini",
                           "binary\r\nput tftplock.key tftplock.key\r\n\tput  a.img a.img\r\n"
                           "put b.img\r\nget x y\r\nputs a.img a.img\r\nput b.img b.img\r\n"));
    g_upgradePath = UpgradePath::DirectPath;
    // A non-zero start value shows that starting the script does not reset the bytes already sent.
    g_bytesSent = 30;
    ASSERT_TRUE(start_upgrade_script(ops_, runner_));
    EXPECT_EQ(g_bytesToSend.load(), 1024);
    EXPECT_EQ(g_bytesSent.load(), 30);
    EXPECT_EQ(ui_.status, "Preparing data, please wait...");
    runner_.join();
    FILE* script = g_scriptFile.load();
    ASSERT_NE(script, nullptr);
    // The stream must be handed over at its beginning, or the first commands would be lost to its
    // reader.
    EXPECT_EQ(ftell(script), 0);

    for (UpgradePath path : {UpgradePath::LegacyPath, UpgradePath::ServerPath}) {
        // The previous round's stream is closed here, before the next start puts its own in
        // g_scriptFile.
        if (FILE* f = g_scriptFile.exchange(nullptr))
            fclose(f);
        ASSERT_TRUE(write_file(script_file_for(path), "put a.img a.img\n"));
        g_upgradePath = path;
        ASSERT_TRUE(start_upgrade_script(ops_, runner_));
        runner_.join();
        // The total is set afresh on each start: 1000, not 1000 added to the 1024 from before.
        EXPECT_EQ(g_bytesToSend.load(), 1000);
        EXPECT_EQ(ui_.status, "Connecting to the device, please wait ...");
    }
}

TEST_F(ScriptStart, MissingScriptOrImageRefusesThePackageBeforeAnythingIsSent)
{
    g_upgradePath = UpgradePath::DirectPath;
    EXPECT_FALSE(start_upgrade_script(ops_, runner_));
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"Error: tftpupd1.ini is not found!"});

    // Two refusals are played in one test, so the fatal error is reset between them. g_flowExits
    // is not cleared, hence the two exits expected at the end.
    fatal_reset_for_test();
    ui_.boxes.clear();
    ASSERT_TRUE(write_file("a.img", "a"));
    ASSERT_TRUE(write_file("tftpupd1.ini", "put a.img a.img\nput rootfs.img rootfs.img\n"));
    EXPECT_FALSE(start_upgrade_script(ops_, runner_));
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"Error: rootfs.img is not found!"});
    // A refused package leaves neither a thread to join nor an open script behind.
    EXPECT_FALSE(runner_.joinable());
    EXPECT_EQ(g_scriptFile.load(), nullptr);
    EXPECT_EQ(g_flowExits, (std::vector<int>{1, 1}));
}

// Before anything of the path is sent, every missing piece of the run is
// named in one box: the images the script puts, the privileges of the path,
// an unusable state directory. Nothing is sent after it; a complete package
// passes without a word.
TEST_F(ScriptStart, WhatTheRunWillNeedIsCheckedFirstInOneBox)
{
    ASSERT_TRUE(write_file("a.img", "a"));
    ASSERT_TRUE(write_file("tftpupd1.ini", "put a.img a.img\nput b.img b.img\nput c.img c.img\n"));
    ASSERT_TRUE(write_file("tftpupd2.ini", "put a.img a.img\n"));
    // The fake reports missing privileges for the DirectPath only, so the ServerPath, whose script
    // puts just a.img, passes first.
    ops_.missingPath = UpgradePath::DirectPath;
    ops_.missingPrivileges = "No ICMP socket: (how to get one)\n";

    g_upgradePath = UpgradePath::ServerPath;
    EXPECT_TRUE(check_run_needs(ops_, device_.address()));
    EXPECT_TRUE(ui_.boxes.empty());

    g_upgradePath = UpgradePath::DirectPath;
    EXPECT_FALSE(check_run_needs(ops_, device_.address()));
    // Both absent images appear in script order, followed by the privileges, and the three faults
    // together cause a single exit.
    EXPECT_EQ(ui_.boxes,
              std::vector<std::string>{
                  "The upgrade cannot go on, no image has been sent to the device yet:\n\n"
                  "Error: b.img is not found!\nError: c.img is not found!\n"
                  "No ICMP socket: (how to get one)\n"});
    EXPECT_EQ(g_flowExits, std::vector<int>{1});
    EXPECT_TRUE(ops_.log.empty());

    fatal_reset_for_test();
    ui_.boxes.clear();
    // A state directory below a file cannot be made.
    setenv("LANFLASH_STATE_DIR", (dir_.path() + "/a.img/state").c_str(), 1);
    g_upgradePath = UpgradePath::ServerPath;
    EXPECT_FALSE(check_run_needs(ops_, device_.address()));
    ASSERT_EQ(ui_.boxes.size(), 1u);
    EXPECT_NE(ui_.boxes[0].find("state"), std::string::npos) << ui_.boxes[0];
    // All images of this path exist, so the box may speak of the state directory alone.
    EXPECT_EQ(ui_.boxes[0].find("not found"), std::string::npos) << ui_.boxes[0];
}

}  // namespace
