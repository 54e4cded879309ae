// The firmware before and after a path, as the upgrade dialog's logic judges
// it: the question before anything is sent, the version read once more when
// the device is back, and the save-to-flash replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/flow_fixture.h"
#include "upgrade/core/run_versions.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/upgrade_dialog.h"
#include "upgrade/res/string_table.h"

namespace {

constexpr char kPackage[] = "1.60.10.0.68-ALDER";
constexpr char kOld[] = "1.60.10.0.30-ALDER";

class Versions : public FlowTest {
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        fresh_run();
    }
    // Every word at its start, as the version check and Start leave them.
    void fresh_run()
    {
        reset_words();
        ui_.exitEnabled = false;
        remember_versions(parse_version_line(kOld), parse_version_line(kPackage));
        ops_.log.clear();
        ops_.restoreStarts = 0;
        ui_.status.clear();
        ui_.boxes.clear();
    }
    // Ticks until the status is text, at most limit ticks; false when it never was.
    bool tick_until(UpgradeDialogLogic& d, const std::string& text, int limit = 1000)
    {
        for (int i = 0; i < limit; ++i) {
            d.tick();
            if (ui_.status == text)
                return true;
        }
        return false;
    }
    // A LegacyPath run to its save-to-flash request for the new firmware.
    void legacy_to_save_request(UpgradeDialogLogic& d)
    {
        g_upgradePath = UpgradePath::LegacyPath;
        g_bytesToSend = 1000;
        g_bytesSent = 500;
        ops_.converter = 1;
        for (int i = 0; i < 200; ++i)
            d.tick();
        g_transferPhase = PhaseScriptDone;
        ASSERT_TRUE(tick_until(d, flow_text::kPreparingRestore));
        ASSERT_EQ(ops_.count("save-to-flash"), 1);
    }
};

TEST_F(Versions, OrderByTheEightNumbers)
{
    struct Case {
        const char *a, *b;
        int order;
    } cases[] = {{"1.60.10.0.68", "1.60.10.0.68-ALDER", 0},
                 {"1.60.10.0.30b", "1.60.10.0.30", 0},
                 {"1.60.10.0.30", "1.60.10.0.68", -1},
                 {"1.60.10.1", "1.60.10.0.99", 1},
                 {"2", "1.99.99", 1},
                 {"1.60.10.0.68.0.0.1", "1.60.10.0.68", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(compare_versions(parse_version_line(c.a), parse_version_line(c.b)), c.order);
        EXPECT_EQ(compare_versions(parse_version_line(c.b), parse_version_line(c.a)), -c.order);
    }
}

// "System is up" and done only when the device names the package's version;
// the old one, or none (a stale local file does not count), ends the run as
// not done, and nothing later changes that.
TEST_F(Versions, DirectPathIsDoneOnlyWithThePackagesVersion)
{
    struct Case {
        const char* served;  // nullptr: the device's version file does not come
        std::string status;
        std::string box;  // "": none
        int outcome;
    } cases[] = {
        {"1.60.10.0.68-ALDER\n", flow_text::kSystemUp, "", RunDone},
        {"1.60.10.0.30-ALDER\n", "Device still runs 1.60.10.0.30: power-cycle it, then retry.",
         "The device still runs firmware 1.60.10.0.30, not the package's: the upgrade did not "
         "take. Power the device off and on and run upgrade again; if it keeps that firmware, use "
         "the recovery program.",
         RunIncomplete},
        {nullptr, flow_text::kAfterUnreadableStatus, flow_text::kAfterUnreadable, RunIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        fresh_run();
        ASSERT_TRUE(write_file("ver", std::string(kPackage) + "\n"));  // left by another run
        device_.serveVersion = c.served != nullptr;
        device_.deviceVersion = c.served ? c.served : "";
        ui_.boxes.clear();
        UpgradeDialogLogic dialog(ops_, device_);
        g_upgradePath = UpgradePath::DirectPath;
        g_bytesToSend = 10;
        g_bytesSent = 10;
        g_transferPhase = PhaseDeviceUp;
        dialog.tick();
        EXPECT_EQ(ui_.status, flow_text::kCheckingAfter);
        EXPECT_FALSE(ui_.exitEnabled);
        dialog.wait_after_check();
        EXPECT_EQ(ops_.log, std::vector<std::string>{"get ver.dat ver"});
        dialog.tick();
        EXPECT_EQ(ui_.status, c.status);
        EXPECT_EQ(ui_.boxes, c.box.empty() ? std::vector<std::string>{} : std::vector{c.box});
        EXPECT_TRUE(ui_.exitEnabled);
        EXPECT_EQ(dialog.run_status(), c.outcome);
        g_transferPhase = PhaseRunnerDone;
        for (int i = 0; i < 20; ++i)
            dialog.tick();
        EXPECT_EQ(ui_.status, c.status);
        EXPECT_EQ(dialog.run_status(), c.outcome);
        EXPECT_EQ(ops_.count("get ver.dat ver"), 1);  // once more, not on every tick
        EXPECT_EQ(run_versions().after, c.served ? std::string(c.served).substr(0, 12) : "");
        note_version_after("");
    }
}

// Once the device is back from the images, the restore writes nothing to a
// device that runs another firmware: the run ends with the backup kept.
TEST_F(Versions, RestoreNeverWritesToADeviceOfAnotherVersion)
{
    device_.deviceVersion = std::string(kOld) + "\n";
    for (const UpgradePath path : {UpgradePath::LegacyPath, UpgradePath::ServerPath}) {
        SCOPED_TRACE(static_cast<int>(path));
        fresh_run();
        copy_text(g_backupPath, kBackupPathSize, "/var/lib/lanflash/router80.cfg");
        UpgradeDialogLogic dialog(ops_, device_);
        if (path == UpgradePath::LegacyPath) {
            legacy_to_save_request(dialog);
        } else {
            g_upgradePath = path;
            g_bytesToSend = 10;
            dialog.progress_code(10002);
        }
        ASSERT_TRUE(tick_until(dialog, flow_text::kCheckingAfter));
        dialog.wait_after_check();
        ui_.boxes.clear();
        dialog.tick();
        EXPECT_EQ(ui_.status, "Device still runs 1.60.10.0.30: power-cycle it, then retry.");
        EXPECT_EQ(ui_.boxes.back(),
                  "The device still runs firmware 1.60.10.0.30, not the package's: the upgrade "
                  "did not take. Power the device off and on and run upgrade again; if it keeps "
                  "that firmware, use the recovery program. Its settings were not written to it; "
                  "their backup is kept in /var/lib/lanflash/router80.cfg.");
        EXPECT_EQ(dialog.run_status(), RunIncomplete);
        for (int i = 0; i < 500; ++i)
            dialog.tick();
        EXPECT_EQ(ops_.restoreStarts, 0);
        EXPECT_EQ(ops_.count("save-to-flash"), path == UpgradePath::LegacyPath ? 1 : 0);
    }
}

// A device whose version cannot be read when the settings wait for it is
// asked about: Yes reads it again (and the restore follows), No ends the run
// with nothing written.
TEST_F(Versions, UnreadableVersionBeforeTheRestoreIsAskedAboutAgain)
{
    for (const BoxAnswer answer : {BoxAnswer::Yes, BoxAnswer::No}) {
        SCOPED_TRACE(answer == BoxAnswer::Yes ? "yes" : "no");
        fresh_run();
        device_.serveVersion = false;
        device_.deviceVersion = std::string(kPackage) + "\n";
        UpgradeDialogLogic dialog(ops_, device_);
        g_upgradePath = UpgradePath::ServerPath;
        g_bytesToSend = 10;
        dialog.progress_code(10002);
        ASSERT_TRUE(tick_until(dialog, flow_text::kCheckingAfter));
        dialog.wait_after_check();
        ui_.boxes.clear();
        ui_.answers = {answer};
        ui_.inBox = [&] { dialog.tick(); };  // a nested tick asks nothing more
        device_.serveVersion = true;         // the device has come up meanwhile
        dialog.tick();
        ui_.inBox = nullptr;
        ASSERT_EQ(ui_.boxes.size(), answer == BoxAnswer::Yes ? 1u : 2u);
        EXPECT_EQ(ui_.boxes.front(), flow_text::kVersionRetry);
        if (answer == BoxAnswer::Yes) {
            dialog.tick();  // reads it again
            dialog.wait_after_check();
            dialog.tick();
            EXPECT_EQ(ops_.restoreStarts, 1);
            EXPECT_EQ(ops_.count("get ver.dat ver"), 2);
        } else {
            EXPECT_EQ(ui_.boxes.back().rfind(flow_text::kAfterUnreadable, 0), 0u);
            EXPECT_EQ(ui_.status, flow_text::kAfterUnreadableStatus);
            EXPECT_EQ(dialog.run_status(), RunIncomplete);
            for (int i = 0; i < 100; ++i)
                dialog.tick();
            EXPECT_EQ(ops_.restoreStarts, 0);
        }
    }
}

// Retries answered by --yes end: five, then the run ends as not checked.
TEST_F(Versions, RetriesOfTheVersionAreBounded)
{
    device_.serveVersion = false;
    UpgradeDialogLogic dialog(ops_, device_);
    g_upgradePath = UpgradePath::ServerPath;
    g_bytesToSend = 10;
    dialog.progress_code(10002);
    ui_.answers.assign(10, BoxAnswer::Yes);
    for (int i = 0; i < 2000 && dialog.run_status() != RunIncomplete; ++i) {
        dialog.tick();
        dialog.wait_after_check();
    }
    EXPECT_EQ(dialog.run_status(), RunIncomplete);
    EXPECT_EQ(ops_.count("get ver.dat ver"), 6);
    EXPECT_EQ(std::count(ui_.boxes.begin(), ui_.boxes.end(), flow_text::kVersionRetry), 5);
    EXPECT_EQ(ops_.restoreStarts, 0);
}

// The LegacyPath's request for the new firmware: refused, the run ends
// before the settings are written and the device is not asked again;
// accepted or unanswered, the run goes on to its version check.
TEST_F(Versions, RefusedSaveToFlashEndsTheLegacyPathBeforeTheSettings)
{
    device_.deviceVersion = std::string(kPackage) + "\n";
    struct Case {
        SaveReply reply;
        bool ends;
    } cases[] = {{{SaveReply::Refused, 500, ""}, true},
                 {{SaveReply::Refused, 401, ""}, true},
                 {{SaveReply::Accepted, 200, ""}, false},
                 {{SaveReply::NoReply, 0, "no reply within 15 s"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.status);
        fresh_run();
        copy_text(g_backupPath, kBackupPathSize, "/state/router80.cfg");
        UpgradeDialogLogic dialog(ops_, device_);
        device_.saveReply = {SaveReply::Pending, 0, ""};
        legacy_to_save_request(dialog);
        for (int i = 0; i < 20; ++i)
            dialog.tick();
        device_.saveReply = c.reply;
        if (c.ends) {
            dialog.tick();
            const std::string http = "HTTP " + std::to_string(c.reply.status);
            EXPECT_EQ(ui_.status,
                      "Device refused to save the firmware (" + http + "): not upgraded.");
            EXPECT_EQ(ui_.boxes.back(),
                      "The device refused to save the new firmware to its flash (" + http +
                          "): nothing more was sent to it, and the backup of its "
                          "settings is kept in /state/router80.cfg.");
            EXPECT_EQ(dialog.run_status(), RunIncomplete);
            for (int i = 0; i < 500; ++i)
                dialog.tick();
            EXPECT_EQ(ops_.count("get ver.dat ver"), 0);
            EXPECT_EQ(ops_.restoreStarts, 0);
        } else {
            ASSERT_TRUE(tick_until(dialog, flow_text::kCheckingAfter));
            dialog.wait_after_check();
            dialog.tick();
            EXPECT_EQ(ops_.restoreStarts, 1);
        }
    }
}

// Without the capability behind a firewall, a failed version check says so
// in one more line: beside "Version is not found" and in the timer's box.
TEST_F(Versions, FailedVersionCheckNamesTheFirewallAndTheCapability)
{
    device_.serveVersion = false;
    ops_.firewallNote = "The firewall of this PC (nftables chain inet filter input) drops ...";
    ASSERT_TRUE(write_file("ver.dat", std::string(kPackage) + "\n"));
    ASSERT_TRUE(write_file("tftplock.key", "key"));
    UpgradeDialogLogic dialog(ops_, device_);
    dialog.start("192.168.0.1");
    dialog.wait_worker();
    EXPECT_EQ(ui_.status, flow_text::kVersionNotFound);
    EXPECT_EQ(ui_.boxes.back(), ops_.firewallNote);
    EXPECT_EQ(version_timeout_text(),
              std::string(kVersionTimeoutText) + "\n\n" + ops_.firewallNote);
    set_version_timeout_note("");
    EXPECT_EQ(version_timeout_text(), kVersionTimeoutText);
}

class VersionQuestion : public FlowTest {
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        ASSERT_TRUE(write_file("upgrade.ini", "lim=1.0.1.49.27\nrte\nstp\nput\ntou\n"));
        ASSERT_TRUE(write_file("ver.dat", std::string(kPackage) + "\n"));
        ASSERT_TRUE(write_file("tftplock.key", "key"));
        ASSERT_TRUE(write_file("kernel.img", std::string(4096, 'k')));
        ASSERT_TRUE(write_file(
            "tftpupd1.ini", "binary\nput tftplock.key tftplock.key\nput kernel.img kernel.img\n"));
    }
};

// A package that is not newer than the device is asked about before
// anything but the version check reaches the device; No sends nothing more.
// A newer package, or --allow-older, asks nothing.
TEST_F(VersionQuestion, SameOrOlderPackageIsAskedAboutAndNoSendsNothing)
{
    const std::string same =
        "The device runs firmware 1.60.10.0.68 already, the one that the package holds.\n\n"
        "Install it again? Click 'Yes' to go on, or 'No' to leave the device as it is.";
    const std::string older =
        "The package holds firmware 1.60.10.0.68, which is older than the firmware 1.60.10.0.70 "
        "that the device runs.\n\nInstall the older firmware all the same? Click 'Yes' to go on, "
        "or 'No' to leave the device as it is.";
    struct Case {
        const char* device;
        bool allowOlder;
        std::vector<BoxAnswer> answers;
        std::string question;  // empty: none
        bool goesOn;
    } cases[] = {
        {"1.60.10.0.68-ALDER", false, {BoxAnswer::No}, same, false},
        {"1.60.10.0.70-ALDER", false, {BoxAnswer::No}, older, false},
        {"1.60.10.0.70-ALDER", false, {BoxAnswer::Yes}, older, true},
        {"1.60.10.0.70-ALDER", true, {}, "", true},
        {"1.60.10.0.30-ALDER", false, {}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + (c.allowOlder ? " --allow-older" : ""));
        reset_words();
        ui_.boxes.clear();
        ui_.statuses.clear();
        ops_.log.clear();
        ops_.neighbourForgets = 0;
        device_.deviceVersion = std::string(c.device) + "\n";
        set_older_allowed(c.allowOlder);
        UpgradeDialogLogic dialog(ops_, device_);
        dialog.init();
        ui_.answers.assign(c.answers.begin(), c.answers.end());
        dialog.start("192.168.0.1");
        dialog.wait_worker();
        // The device's neighbour entry is asked for afresh before its first request.
        EXPECT_EQ(ops_.neighbourForgets, 1);
        const std::string device = std::string(c.device).substr(0, 12);
        EXPECT_NE(std::find(ui_.statuses.begin(), ui_.statuses.end(),
                            "device " + device + " \u2192 package 1.60.10.0.68"),
                  ui_.statuses.end());
        const bool asked =
            std::find(ui_.boxes.begin(), ui_.boxes.end(), c.question) != ui_.boxes.end();
        EXPECT_EQ(asked, !c.question.empty());
        // The box that says the upgrade will begin, with its list of images.
        EXPECT_EQ(ui_.boxes.back().starts_with(kText105), c.goesOn);
        if (!c.goesOn) {
            EXPECT_EQ(ops_.log, (std::vector<std::string>{"put tftplock.key tftplock.key",
                                                          "get ver.dat ver"}));
            EXPECT_EQ(ui_.status, "Nothing was sent: the device keeps firmware " + device + ".");
            EXPECT_TRUE(ui_.exitEnabled);
            EXPECT_EQ(dialog.run_status(), RunAborted);
        }
    }
}

}  // namespace
