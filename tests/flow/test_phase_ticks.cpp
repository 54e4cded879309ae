// The upgrade dialog's logic tick by tick: the phase machines of each path
// against their counters, texts and bar positions, and the worker and Exit.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "common/stop.h"
#include "tests/support/flow_fixture.h"
#include "upgrade/flow/texts.h"
#include "upgrade/flow/upgrade_dialog.h"
#include "upgrade/res/string_table.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/script_runner.h"

namespace {

// Drives the dialog by hand, without the worker: a test sets the shared globals (g_upgradePath,
// g_transferPhase, the byte counts, g_restoreState) as the other threads would, calls tick() and
// reads the result from ui_. The tests count ticks exactly, so a change in a counter's start or
// step shifts the expectations after it.
class PhaseTicks : public FlowTest {
protected:
    // Runs n ticks; the status and bar after the last one are in ui_.
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            dialog_.tick();
    }
    // Checks the one tick it runs. Counter values in the comments beside its calls are those the
    // tick sees, before it adds one.
    void tick_expect(int bar, const std::string& status)
    {
        dialog_.tick();
        EXPECT_EQ(ui_.progress, bar);
        EXPECT_EQ(ui_.status, status);
    }
    // A LegacyPath run up to its image phase, script still running.
    void legacy_into_image_phase()
    {
        // 500 of 1000 bytes keep the count below the total, since a count above it freezes the
        // phase ticks. A failing ASSERT below leaves only this helper, not the calling test.
        g_upgradePath = UpgradePath::LegacyPath;
        g_bytesToSend = 1000;
        g_bytesSent = 500;
        ticks(200);  // phaseTicks 0..199; 199 > s[5] = 198
        ASSERT_EQ(dialog_.progress_value(), 100);
    }
    // The finish sequence to d = 60 with the converter's answer.
    void legacy_finish(int32_t converter)
    {
        legacy_into_image_phase();
        // Set before the ticks because the converter is asked for at d = 60, which is the caller's
        // next tick.
        ops_.converter = converter;
        g_transferPhase = PhaseScriptDone;
        ticks(60);  // d = 0..59
    }
    void SetUp() override
    {
        FlowTest::SetUp();
        ui_.exitEnabled = false;  // as Start leaves it
        // As the version check leaves them; the device comes back with the
        // package's firmware.
        remember_versions(parse_version_line("1.60.10.0.30-ALDER"),
                          parse_version_line("1.60.10.0.68-ALDER"));
        device_.deviceVersion = "1.60.10.0.68-ALDER\n";
    }
    UpgradeDialogLogic dialog_{ops_, device_};
};

TEST_F(PhaseTicks, VersionCheckMovesTheBarByItself)
{
    g_versionCheckActive = 1;
    ui_.set_status("Checking current firmware version, please wait ...");
    std::vector<int> bars;
    for (int i = 0; i < 36; ++i) {
        dialog_.tick();
        bars.push_back(ui_.progress);
    }
    // Three per tick, wrapping at 100: tick 33 gives 99 and tick 34 gives 102 - 100 = 2.
    EXPECT_EQ(bars[0], 0);
    EXPECT_EQ(bars[1], 3);
    EXPECT_EQ(bars[33], 99);
    EXPECT_EQ(bars[34], 2);
    EXPECT_EQ(bars[35], 5);
    EXPECT_EQ(ui_.status, "Checking current firmware version, please wait ...");
    EXPECT_EQ(dialog_.counters().checkTicks, 36);
}

TEST_F(PhaseTicks, NothingHappensBeforeThePathIsChosen)
{
    ticks(5);
    // -1 is the bar before anything has set it: without a path or a version check a tick writes
    // neither bar nor text.
    EXPECT_EQ(ui_.progress, -1);
    EXPECT_TRUE(ui_.statuses.empty());
}

TEST_F(PhaseTicks, LegacyPhasesWithDefaultSettings)
{
    // With the default stp a phase includes its limit: c = 25 is still the first phase, c = 26 the
    // second. The bar is the ticks since the phase's start times its rte: (26 - 25) * 2.5 = 2.5
    // shows as 2, (115 - 65) * 2.0 as 100, (173 - 140) * 3.0 as 99.
    g_upgradePath = UpgradePath::LegacyPath;
    g_bytesToSend = 1000;
    ticks(25);                                                             // c = 0..24
    tick_expect(100, "Connected to device, checking, please wait...");     // c = 25
    tick_expect(2, "Analyzing firmware components, please wait...");       // c = 26
    ticks(88);                                                             // c = 27..114
    tick_expect(100, "Rearranging flash memory, please wait...");          // c = 115
    tick_expect(4, "Preparing data, please wait...");                      // c = 116
    ticks(56);                                                             // ..172
    tick_expect(3 * 33, "Final preparation for upgrade, please wait...");  // c = 173
    ticks(24);                                                             // ..197
    tick_expect(100, "Data transmit will start, please wait...");          // c = 198
    EXPECT_NE(dialog_.progress_value(), 100);
    // Past 198 the ticks themselves make the percentage: 199 - 198 = 1 is component 1 at 1 %, and
    // 298 - 198 = 100 is component 2 at 0 %. This test never raises g_bytesSent.
    tick_expect(1, "Updating image component 1: 1%.");  // c = 199
    EXPECT_EQ(dialog_.progress_value(), 100);
    ticks(98);
    tick_expect(0, "Updating image component 2: 0%.");  // c = 298
    EXPECT_EQ(dialog_.counters().phaseTicks, 299);
    EXPECT_EQ(dialog_.counters().finishTicks, 0);
}

TEST_F(PhaseTicks, LegacyPhaseDisplayStopsWhenMoreBytesWereSentThanTotalled)
{
    g_upgradePath = UpgradePath::LegacyPath;
    g_bytesToSend = 1000;
    ticks(30);
    g_bytesSent = 1010;  // 101 %
    const std::string status = ui_.status;
    ticks(300);
    // The counter stands still as well as the text; 300 more ticks would otherwise have reached
    // the image phase.
    EXPECT_EQ(dialog_.counters().phaseTicks, 30);
    EXPECT_EQ(ui_.status, status);
}

// A fast device has every image before the image phase's tick count.
TEST_F(PhaseTicks, LegacyScriptEndingEarlyGoesOnToTheFinish)
{
    g_upgradePath = UpgradePath::LegacyPath;
    g_bytesToSend = 1000;
    ticks(50);
    // 50 ticks are far short of the 199 that the image phase needs, so what starts the finish here
    // is the script's end.
    g_transferPhase = PhaseScriptDone;
    ops_.converter = 1;
    tick_expect(100, "Updating image component 1: 100%.");
    ticks(9);
    tick_expect(0, "Transfer completed, rearranging flash memory, please wait... ");
    ticks(49);
    EXPECT_EQ(ops_.count("bind-converter"), 0);
    tick_expect(100, "Preparing to restore settings, system will reboot...");
    EXPECT_EQ(ops_.count("bind-converter"), 1);
    EXPECT_EQ(dialog_.counters().phaseTicks, 50);
}

TEST_F(PhaseTicks, LegacyFinishCarriesTheSettings)
{
    legacy_into_image_phase();
    g_transferPhase = PhaseScriptDone;
    tick_expect(100, "Updating image component 1: 100%.");
    ticks(9);
    tick_expect(0, "Transfer completed, rearranging flash memory, please wait... ");  // d = 10
    ticks(24);
    // From d = 10 the bar is 2 * (d - 10): 48 at d = 34 and 100 at d = 60, the tick that asks for
    // the converter.
    EXPECT_EQ(ui_.progress, 2 * 34 - 20);
    ticks(25);
    EXPECT_EQ(ops_.count("bind-converter"), 0);
    tick_expect(100, "Preparing to restore settings, system will reboot...");  // d = 60
    // The save to flash follows the converter's answer. With an answer of 0 no save is asked for,
    // as the next test shows.
    EXPECT_EQ(ops_.log, (std::vector<std::string>{"bind-converter", "save-to-flash"}));
    EXPECT_EQ(dialog_.legacy_stage(), UpgradeDialogLogic::LegacyStage::SaveRequested);
    dialog_.tick();
    EXPECT_EQ(dialog_.legacy_stage(), UpgradeDialogLogic::LegacyStage::Restarting);
    EXPECT_EQ(ui_.progress, 100);
    EXPECT_TRUE(g_flowExits.empty());
}

TEST_F(PhaseTicks, LegacyFinishWithoutConverterEndsWithSuccessStatusZero)
{
    legacy_finish(0);
    // The box lets ticks through while it is open. The list of boxes is compared whole below, so a
    // nested tick that showed the text again would fail.
    ui_.inBox = [this] { dialog_.tick(); };  // a nested tick while the text is shown
    // Errors are quieted beforehand to show that this closing box appears all the same, and that
    // the flag is cleared by the end.
    g_quietErrors = true;
    dialog_.tick();  // d = 60
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{
                             "Your firmware has been upgraded successfully. \n\nPlease unplug the "
                             "power cord from the "
                             "router/gateway and then plug it back in to complete the upgrade."});
    EXPECT_EQ(g_flowExits, std::vector<int>{0});
    EXPECT_EQ(ui_.status, "Upgrade completed, please exit this program.");
    EXPECT_TRUE(ui_.exitEnabled);
    EXPECT_FALSE(g_quietErrors.load());
    EXPECT_EQ(ops_.count("save-to-flash"), 0);
    EXPECT_EQ(dialog_.counters().finishTicks, 63);  // once more, the nested tick, the step
    ticks(3);
    EXPECT_EQ(ui_.boxes.size(), 1u);
}

TEST_F(PhaseTicks, LegacyRebootWaitRestoreAndSave)
{
    legacy_finish(1);
    ticks(2);  // d = 60, stage 2 -> 3
    ASSERT_EQ(dialog_.legacy_stage(), UpgradeDialogLogic::LegacyStage::Restarting);
    g_restoreState = RestoreUnavailable;  // set by Start; the LegacyPath restores anyway
    ops_.log.clear();
    // The count jumps to 75 on this first tick, and from there the bar is (R - 75) / 3: 16 at 125,
    // 75 at 300, 91 at 350. ServerPath gets to 75 by counting.
    dialog_.tick();  // R = 0 -> 75
    EXPECT_EQ(g_restoreState.load(), RestorePending);
    EXPECT_EQ(ui_.progress, 0);
    ticks(49);
    tick_expect(16, "System on the device is rebooting ...");  // R = 125
    ticks(174);
    tick_expect(75, "Restoring previous settings ...");  // R = 300
    ticks(49);
    EXPECT_TRUE(ops_.log.empty());
    g_bytesSent = 1234;
    tick_expect(91, flow_text::kCheckingAfter);  // R = 350: about 82.5 s after the first tick
    // The version check runs apart from the tick that asks for it; waiting makes sure the next
    // tick finds its answer.
    dialog_.wait_after_check();
    EXPECT_EQ(ops_.log, std::vector<std::string>{"get ver.dat ver"});
    dialog_.tick();  // the device runs the package's firmware: the restore
    EXPECT_EQ(ui_.progress, 91);
    EXPECT_EQ(ops_.log,
              (std::vector<std::string>{"get ver.dat ver", "shutdown-notice", "restore-start"}));
    EXPECT_EQ(g_bytesSent.load(), 0);

    // The test plays the restore worker from here: while it reports running, ticks must not start
    // a second one.
    g_restoreState = RestoreRunning;
    ticks(10);
    EXPECT_EQ(ops_.count("restore-start"), 1);
    // RestoreSent is taken up once: the tick moves it to RestoreSaving and asks for one save, and
    // the save counter then starts at -15.
    g_restoreState = RestoreSent;
    tick_expect(95, "Configuration restored, please wait for the device to reboot ...");
    EXPECT_EQ(g_restoreState.load(), RestoreSaving);
    EXPECT_EQ(ops_.count("save-to-flash"), 1);
    ticks(15);  // S = -15..-1: nothing
    tick_expect(0, "Configuration restored, please wait for the device to reboot ...");
    ticks(29);
    tick_expect(30, "System on the device is rebooting ...");
    EXPECT_FALSE(ui_.exitEnabled);
    ticks(69);
    tick_expect(100, "Upgrade completed, please exit this program.");
    EXPECT_TRUE(ui_.exitEnabled);
    EXPECT_EQ(dialog_.run_status(), RunDone);
    // 116 ticks from -15 (15 + 1 + 29 + 1 + 69 + 1) end at 101; from 0 on, the bar equals the
    // counter.
    EXPECT_EQ(dialog_.counters().legacySaveTicks, 101);
}

TEST_F(PhaseTicks, LegacyRestoreFailureDeletesVer)
{
    legacy_finish(1);
    ticks(3);
    ASSERT_TRUE(write_file("ver", "1.0.1.49.26\n"));
    g_restoreState = RestoreFailed;
    dialog_.tick();
    EXPECT_EQ(ui_.status, "Upgrade completed, please exit this program.");
    EXPECT_TRUE(ui_.exitEnabled);
    EXPECT_FALSE(exists("ver"));
    // The closing text is the same as after a success; what tells the failure apart is
    // RunIncomplete instead of RunDone.
    EXPECT_EQ(dialog_.run_status(), RunIncomplete);
}

TEST_F(PhaseTicks, RestoreTimeoutAsksOnceAndRetriesOrGivesUp)
{
    for (BoxAnswer answer : {BoxAnswer::Yes, BoxAnswer::No}) {
        SCOPED_TRACE(answer == BoxAnswer::Yes ? "yes" : "no");
        // A new dialog brings new counters, but the g_ variables outlive it and are set again for
        // each answer.
        UpgradeDialogLogic dialog(ops_, device_);
        g_upgradePath = UpgradePath::ServerPath;
        g_bytesToSend = 100;
        g_restoreState = RestoreRunning;
        g_quietErrors = false;
        // Code 10002 sets the reboot wait going. The 351 ticks run R = 0 to 350, and the last of
        // them asks for the version.
        dialog.progress_code(10002);
        for (int i = 0; i < 351; ++i)
            dialog.tick();
        dialog.wait_after_check();
        for (int i = 0; i < 9; ++i)
            dialog.tick();
        ui_.boxes.clear();
        ops_.log.clear();
        ui_.answers = {answer};
        std::string statusBefore;
        // While the question is open, ticks only move the bar.
        ui_.inBox = [&] {
            statusBefore = ui_.status;
            const int r = dialog.counters().serverRebootTicks;
            // Three nested ticks advance the reboot count, yet RestoreAsking keeps them from
            // opening the question again.
            for (int i = 0; i < 3; ++i)
                dialog.tick();
            EXPECT_EQ(dialog.counters().serverRebootTicks, r + 3);
            EXPECT_EQ(ui_.status, statusBefore);
            EXPECT_EQ(g_restoreState.load(), RestoreAsking);
        };
        g_restoreState = RestoreTimedOut;
        dialog.tick();
        // The lambda refers to dialog and statusBefore, which end with this loop pass, so it must
        // not stay in ui_.
        ui_.inBox = nullptr;
        EXPECT_EQ(ui_.boxes, std::vector<std::string>{kText113});
        EXPECT_TRUE(g_quietErrors.load());
        if (answer == BoxAnswer::Yes) {
            // The old restore is stopped before the new one starts. After No it is stopped as
            // well, and the next tick ends the run.
            EXPECT_EQ(ops_.log, (std::vector<std::string>{"restore-stop", "restore-start"}));
            EXPECT_EQ(g_restoreState.load(), RestoreAsking);  // the new worker sets 1
        } else {
            EXPECT_EQ(ops_.log, std::vector<std::string>{"restore-stop"});
            EXPECT_EQ(g_restoreState.load(), RestoreAbandoned);
            ASSERT_TRUE(write_file("ver", "x"));
            dialog.tick();
            EXPECT_EQ(ui_.status, "Upgrade completed, please exit this program.");
            EXPECT_TRUE(ui_.exitEnabled);
            EXPECT_TRUE(exists("ver"));  // the ServerPath leaves it
        }
    }
}

TEST_F(PhaseTicks, DirectPercentagesAndReboot)
{
    g_upgradePath = UpgradePath::DirectPath;
    ticks(3);  // g_bytesToSend 0: nothing
    EXPECT_EQ(ui_.progress, -1);
    g_bytesToSend = 1000;
    ticks(2);
    EXPECT_EQ(ui_.progress, 5);
    EXPECT_EQ(dialog_.counters().directWaitTicks, 2);
    g_bytesSent = 570;
    tick_expect(57, "Updating Image   57%.");
    g_bytesSent = 1000;
    tick_expect(0, "Updating Image   100%.");  // directEndTicks 0 overrides the bar
    g_transferPhase = PhaseScriptDone;
    // From the last byte on, the bar adds 5 a tick straight through the changes of phase: 0, 5,
    // 10, 15, 20.
    tick_expect(5, "Transfer completed, rearranging flash, please wait... ");
    g_transferPhase = PhaseDeviceSilent;
    tick_expect(10, "System is rebooting, please wait ... ");
    EXPECT_FALSE(ui_.exitEnabled);
    g_transferPhase = PhaseDeviceUp;
    tick_expect(15, flow_text::kCheckingAfter);
    EXPECT_FALSE(ui_.exitEnabled);
    dialog_.wait_after_check();
    tick_expect(20, "System is up, please exit this program.");
    EXPECT_TRUE(ui_.exitEnabled);
    EXPECT_EQ(dialog_.run_status(), RunDone);
    // The runner's end comes after the dialog's own. It fills the bar but must not replace the
    // text with the one for a device that stayed away.
    g_transferPhase = PhaseRunnerDone;
    tick_expect(100, "System is up, please exit this program.");
}

// The steps the tick tells while the bar wraps: counted, forward only, the
// waits in seconds on the dialog's clock, the end at 100 %.
TEST_F(PhaseTicks, DirectStepsFollowThePhasesWhileTheBarWraps)
{
    // A clock in milliseconds that the test moves by 300 per tick, so elapsed seconds do not
    // depend on how fast the test runs.
    int64_t now = 0;
    UpgradeDialogLogic dialog(ops_, device_, [&now] { return now; });
    const auto tick_step = [&](int number, int percent, int elapsed) {
        now += 300;
        dialog.tick();
        const StepInfo s = dialog.step();
        // Told once the check has chosen the path, never before.
        EXPECT_EQ(s.count, number == 1 ? 0 : 5);
        EXPECT_EQ(s.number, number);
        // -1 stands for a value the step does not have: sending has a percentage from the bytes
        // but no time, the waits after it have both.
        EXPECT_EQ(s.percent, percent);
        EXPECT_EQ(s.elapsed, elapsed);
    };
    g_versionCheckActive = 1;
    tick_step(1, -1, 0);
    g_versionCheckActive = 0;
    g_upgradePath = UpgradePath::DirectPath;
    g_bytesToSend = 1000;
    g_bytesSent = 570;
    tick_step(2, 57, -1);
    g_bytesSent = 1000;
    tick_step(2, 100, -1);
    g_transferPhase = PhaseScriptDone;
    tick_step(3, 0, 0);
    for (int i = 0; i < 40; ++i)  // 12 s while the bar wraps
        dialog.tick(), now += 300;
    // 40 ticks of 300 ms are 12 s; against the 90 s in most, 12 / 90 gives 13 %.
    tick_step(3, 13, 12);
    EXPECT_EQ(dialog.step().most, 90);
    g_transferPhase = PhaseDeviceSilent;
    // A new phase starts its time and percentage again from zero.
    tick_step(4, 0, 0);
    g_transferPhase = PhaseDeviceUp;
    tick_step(5, -1, -1);  // the tick that sees it asks for the version
    dialog.wait_after_check();
    tick_step(5, 100, -1);  // and the next ends the run
    EXPECT_EQ(dialog.run_status(), RunDone);
}

// The probe giving up (no answer again, no socket, a device that never went
// quiet) ends with a word and Exit, status 3; a script that ended short of
// its total (or with nothing counted) still reaches that end.
TEST_F(PhaseTicks, DirectRunWithoutTheDeviceBackEndsWithAWordAndExit)
{
    const std::string kNotBack = "Device did not answer again, check cable and power, then exit.";
    struct Case {
        int32_t toSend, sent, phaseBefore;
    } cases[] = {{10, 10, PhaseDeviceSilent},
                 {10, 10, PhaseScriptDone},
                 {1000, 400, PhaseScriptDone},
                 {0, 0, PhaseScriptDone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toSend * 1000 + c.sent);
        UpgradeDialogLogic dialog(ops_, device_);
        // The row before ended with Exit enabled; without this the check after two ticks would
        // fail.
        ui_.exitEnabled = false;
        g_upgradePath = UpgradePath::DirectPath;
        g_bytesToSend = c.toSend;
        g_bytesSent = c.sent;
        g_transferPhase = c.phaseBefore;
        dialog.tick();
        dialog.tick();
        EXPECT_FALSE(ui_.exitEnabled);
        EXPECT_NE(ui_.status, kNotBack);
        g_transferPhase = PhaseRunnerDone;
        dialog.tick();
        EXPECT_EQ(ui_.progress, 100);
        EXPECT_EQ(ui_.status, kNotBack);
        EXPECT_TRUE(ui_.exitEnabled);
        EXPECT_EQ(dialog.run_status(), RunIncomplete);
    }
}

// A ServerPath script that is over starts imgserv even when it counted
// fewer bytes than its total, or none: imgserv's own codes end the run.
TEST_F(PhaseTicks, ServerScriptOverStartsImgservWhateverItCounted)
{
    for (const int32_t toSend : {200, 0}) {
        UpgradeDialogLogic dialog(ops_, device_);
        ops_.log.clear();
        g_upgradePath = UpgradePath::ServerPath;
        g_bytesToSend = toSend;
        g_bytesSent = 50;
        g_transferPhase = PhaseScriptRunning;
        // With the script still running, neither 50 of 200 bytes nor a total of 0 may start
        // imgserv; the change to PhaseScriptDone does.
        dialog.tick();
        EXPECT_TRUE(ops_.log.empty());
        g_transferPhase = PhaseScriptDone;
        dialog.tick();
        EXPECT_EQ(ops_.log, (std::vector<std::string>{"save-to-flash", "run imgserv -qnby"}));
    }
}

TEST_F(PhaseTicks, ServerPreparingStartsImgservOnceThenKeepsTheAddress)
{
    g_upgradePath = UpgradePath::ServerPath;
    g_localAddress = {"192.168.0.99", 7};
    g_bytesToSend = 200;
    ticks(2);
    EXPECT_EQ(ui_.progress, 3);
    g_bytesSent = 114;
    tick_expect(57, "Preparing data, please wait...: \t57% completed.");
    dialog_.progress_code(10000);
    // Reaching the total is enough to start imgserv, although this test never reports the script's
    // end. The save to flash is asked for first, then the program is run.
    g_bytesSent = 200;
    tick_expect(100, "Preparing data, please wait...: \t100% completed.");
    EXPECT_EQ(ops_.log, (std::vector<std::string>{"save-to-flash", "run imgserv -qnby"}));
    tick_expect(0, "Rearranging flash memory, please wait...");
    tick_expect(3, "Rearranging flash memory, please wait...");
    // Each tick after the start adds the address again, so two ticks give two entries, while
    // imgserv is run once.
    EXPECT_EQ(ops_.count("add 192.168.0.99/255.255.255.0 7"), 2);
    EXPECT_EQ(ops_.count("run imgserv -qnby"), 1);
    dialog_.progress_code(77);
    // A small code such as 77 is shown as a percentage in the text; the bar stays at 3 and does
    // not follow it.
    tick_expect(3, "Updating Image   \t77%.");
    EXPECT_EQ(ops_.count("add 192.168.0.99/255.255.255.0 7"), 3);
    EXPECT_TRUE(ui_.boxes.empty());
}

// The version check's and the script's lock key count as sent but not in the
// total: a package of one small image passes 100 %.
TEST_F(PhaseTicks, ServerSmallPackageStartsImgservPastHundred)
{
    g_upgradePath = UpgradePath::ServerPath;
    g_bytesToSend = 2900;
    g_bytesSent = 2960;
    // 2960 * 100 / 2900 is 102, shown as 100. LegacyPath halts its display above the total, but
    // ServerPath must go on and start imgserv.
    tick_expect(100, "Preparing data, please wait...: \t100% completed.");
    EXPECT_EQ(ops_.count("run imgserv -qnby"), 1);
    tick_expect(0, "Rearranging flash memory, please wait...");
}

TEST_F(PhaseTicks, ServerFailuresEndTheRunEvenWhenErrorsAreQuieted)
{
    // The script runner quiets errors once its script ends, which is before
    // imgserv starts: none of imgserv's failures may be swallowed by that.
    const std::string timeout =
        "Error: Timeout: maximum try times reached. \n\nPlease check network connection or the "
        "firmware on device.";
    // Each row plays one way imgserv can fail or end. A null box means that neither a box nor an
    // exit may follow.
    struct Case {
        const char* what;
        int runProgram;
        bool ended;
        int32_t code;  // arrives after the start; 0: none
        const char* box;
    } const cases[] = {
        {"cannot be started", -1, false, 0, "Failure to run tftpd."},
        {"reports 10003", 0, false, 10003, timeout.c_str()},
        {"ends before 10002", 0, true, 40, "Failure to run tftpd."},
        {"ends after saying 10003", 0, true, 10003, timeout.c_str()},
        {"ends after 10002", 0, true, 10002, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fatal_reset_for_test();
        ui_.boxes.clear();
        g_flowExits.clear();
        UpgradeDialogLogic dialog(ops_, device_);
        g_upgradePath = UpgradePath::ServerPath;
        g_bytesToSend = 10;
        g_bytesSent = 10;
        g_quietErrors = true;
        ops_.runProgram = c.runProgram;
        ops_.serverEnded = false;
        dialog.tick();
        // The code arrives before the end is reported. In the row that says 10003 and then ends,
        // the timeout text must win over the failure to run.
        if (c.code != 0)
            dialog.progress_code(c.code);
        ops_.serverEnded = c.ended;
        dialog.tick();
        // This second tick must add nothing: boxes and exits are compared whole, with one entry
        // each at most.
        dialog.tick();
        EXPECT_EQ(ui_.boxes, c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
        EXPECT_EQ(g_flowExits, c.box ? std::vector<int>{1} : std::vector<int>{});
    }
}

TEST_F(PhaseTicks, ServerRebootWaitThenRestore)
{
    g_upgradePath = UpgradePath::ServerPath;
    g_bytesToSend = 10;
    dialog_.progress_code(10002);
    ticks(25);
    EXPECT_TRUE(ops_.log.empty());
    tick_expect(0, "Please wait for the device to reboot ...");  // R = 25: 7.5 s
    EXPECT_EQ(ops_.log, (std::vector<std::string>{"shutdown-notice", "remove-address"}));
    ticks(49);
    ticks(50);
    tick_expect(16, "System on the device is rebooting ...");  // R = 125
    ticks(174);
    tick_expect(75, "Restoring previous settings ...");  // R = 300
    ticks(49);
    dialog_.tick();  // R = 350: 105 s, the version first
    dialog_.wait_after_check();
    dialog_.tick();
    EXPECT_EQ(ops_.count("restore-start"), 1);
    // One notice goes out at R = 25 and one right before the restore.
    EXPECT_EQ(ops_.count("shutdown-notice"), 2);
    EXPECT_EQ(ui_.progress, 91);
}

TEST_F(PhaseTicks, ServerRestoreUnavailableIsSkippedWithBox112)
{
    g_upgradePath = UpgradePath::ServerPath;
    g_bytesToSend = 10;
    g_restoreState = RestoreUnavailable;
    dialog_.progress_code(10002);
    ticks(300);
    dialog_.tick();  // R = 300
    // Without a restore the text at R = 300 stays the reboot's, where the test above gets the
    // restoring one.
    EXPECT_EQ(ui_.status, "System on the device is rebooting ...");
    ticks(49);
    dialog_.tick();  // R = 350: the version first
    dialog_.wait_after_check();
    ui_.inBox = [this] { ticks(2); };
    dialog_.tick();  // R = 350
    ui_.inBox = nullptr;
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{kText112});
    EXPECT_EQ(g_restoreState.load(), RestoreSkipped);
    EXPECT_EQ(ui_.status, "System is up, please exit this program.");
    EXPECT_TRUE(ui_.exitEnabled);
    EXPECT_EQ(ops_.count("restore-start"), 0);
    // The tick that asks for the version leaves the count at 350; the tick that opens the box and
    // its two nested ones make 353.
    EXPECT_EQ(dialog_.counters().serverRebootTicks, 353);
    // The device is up but its settings were not put back, so the run counts as incomplete.
    EXPECT_EQ(dialog_.run_status(), RunIncomplete);
    ticks(100);
    EXPECT_EQ(ui_.boxes.size(), 1u);
}

// A script runner that sends until it is stopped, as a long transfer does.
struct BlockingOps : FakeFlowOps {
    std::mutex m;
    // The _any variant is needed because std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any cv;
    bool running = false;
    void run_script() override
    {
        std::unique_lock lock(m);
        running = true;
        cv.notify_all();
        // The predicate is constantly false, so nothing but a stop request ends this wait. The
        // lock is released meanwhile, which lets wait_running in.
        cv.wait(lock, thread_stop_token(), [] { return false; });
        running = false;
    }
    bool wait_running()
    {
        std::unique_lock lock(m);
        // Ten seconds bound the wait: a runner that never starts fails the test instead of hanging
        // it.
        return cv.wait_for(lock, std::chrono::seconds(10), [this] { return running; });
    }
};

// Runs the real worker instead of setting its results by hand. ops_ and device_ hide the base's
// members of the same names, and ops_ must be declared first because device_ is built from its
// log.
class WorkerAndExit : public FlowTest {
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        ASSERT_TRUE(write_file("upgrade.ini", "lim=1.0.1.49.27\nrte\nstp\nput\ntou\n"));
        ASSERT_TRUE(write_file("ver.dat", "1.60.10.0.68-ALDER\n"));
        ASSERT_TRUE(write_file("tftplock.key", "key"));
        ASSERT_TRUE(write_file("kernel.img", std::string(4096, 'k')));
        ASSERT_TRUE(write_file(
            "tftpupd1.ini", "binary\nput tftplock.key tftplock.key\nput kernel.img kernel.img\n"));
        ASSERT_TRUE(write_file("tftpupd2.ini", "binary\nput kernel.img kernel.img\n"));
    }
    BlockingOps ops_;
    FakeDevice device_{ops_.log};
};

TEST_F(WorkerAndExit, StartRunsTheWorkerAndExitStopsTheRunner)
{
    UpgradeDialogLogic dialog(ops_, device_);
    dialog.init();
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{kText104});
    EXPECT_EQ(ui_.status, "Please type in the device IP address, then click <Start> ...");
    dialog.start("192.168.0.300");
    // 300 in the last part is over the limit of check_ip_text, so the run does not start, Exit
    // stays enabled and a second start with a good address is still accepted.
    EXPECT_EQ(ui_.boxes.back(), "IP Address: 192.168.0.300 is invalid!");
    EXPECT_FALSE(dialog.started());
    EXPECT_TRUE(ui_.exitEnabled);

    dialog.start("192.168.0.1");
    EXPECT_FALSE(ui_.exitEnabled);
    // Two waits: the runner must be inside run_script before it can be stopped, and the worker
    // must be done before its texts are compared.
    ASSERT_TRUE(ops_.wait_running());
    dialog.wait_worker();
    EXPECT_EQ(ui_.statuses[1], "Checking current firmware version, please wait ...");
    EXPECT_EQ(ui_.statuses[2], "Firmware information retrieved.");
    EXPECT_EQ(ui_.status, "Preparing data, please wait...");
    // The box names the images and their sizes; the key is no image.
    EXPECT_EQ(ui_.boxes.back(),
              std::string(kText105) + "\n\nImages to be sent:\n  kernel.img, 4096 bytes");
    EXPECT_TRUE(ui_.timer);
    // The 3 bytes of tftplock.key are sent by the script but left out of the total.
    EXPECT_EQ(g_bytesToSend.load(), 4096);
    EXPECT_EQ(g_restoreState.load(), RestorePending);
    g_bytesSent = 100;

    ops_.log.clear();
    dialog.hot_key();  // Yes
    EXPECT_EQ(ui_.told, (std::vector<std::string>{
                            "Aborted while the images were sent: the device does not have all of "
                            "its new firmware. Do not switch it off; wait a minute, check that it "
                            "answers (ping 192.168.0.1) and run upgrade again."}));
    // running turns false once run_script has left its wait, so hot_key returns with the runner
    // stopped.
    EXPECT_FALSE(ops_.running);
    EXPECT_FALSE(ui_.timer);
    EXPECT_EQ(g_bytesSent.load(), 0);
    EXPECT_EQ(g_scriptFile.load(), nullptr);
    EXPECT_EQ(ui_.closed, RunAborted);
    EXPECT_EQ(ops_.log, (std::vector<std::string>{"restore-stop", "remove-address"}));
}

// After Yes to the abort question, one line by where the run was: what the
// device has now and what to do.
TEST_F(WorkerAndExit, TheAbortSaysWhatTheDeviceHasByTheStage)
{
    struct Case {
        const char* stage;
        std::function<void()> reach;  // after the script started
        const char* said;
    } cases[] = {
        {"sending", [] {}, "Aborted while the images were sent"},
        {"rewriting", [] { g_transferPhase = PhaseScriptDone; },
         "Aborted while the device rewrites its flash or reboots: leave it powered for a few "
         "minutes, it finishes by itself."},
        {"rebooting, settings to put back",
         [] {
             g_upgradePath = UpgradePath::LegacyPath;
             g_transferPhase = PhaseDeviceSilent;
         },
         "it finishes by itself. Then run 'upgrade -restore' to put its settings back."},
        {"restoring",
         [] {
             g_transferPhase = PhaseDeviceUp;
             g_restoreState = RestoreRunning;
         },
         "Aborted before the settings were put back"},
    };
    {
        UpgradeDialogLogic before(ops_, device_);
        EXPECT_EQ(before.abort_advice(),
                  "Aborted before any image was sent: the device is unchanged. Fix what stopped "
                  "you and run upgrade again.");
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stage);
        // The shared state of the row before must go, or the new run would begin in its phase.
        reset_words();
        ui_.told.clear();
        UpgradeDialogLogic dialog(ops_, device_);
        dialog.init();
        dialog.start("192.168.0.1");
        ASSERT_TRUE(ops_.wait_running());
        dialog.wait_worker();
        // Called after the worker has finished, so that the worker cannot overwrite what it sets.
        c.reach();
        dialog.hot_key();
        ASSERT_EQ(ui_.told.size(), 1u);
        EXPECT_NE(ui_.told[0].find(c.said), std::string::npos) << ui_.told[0];
    }
}

TEST_F(WorkerAndExit, ServerPathExitTidiesUpAndANonDefaultAddressSkipsTheRestore)
{
    ASSERT_TRUE(write_file("ver.dat", "1.0.10.0.0-ALDER\n"));
    device_.deviceVersion = "1.0.3.0.0-ALDER\n";
    ASSERT_TRUE(write_file("tarvel.conf", "x"));
    UpgradeDialogLogic dialog(ops_, device_);
    dialog.init();
    dialog.start("192.168.0.01");
    ASSERT_TRUE(ops_.wait_running());
    dialog.wait_worker();
    EXPECT_EQ(g_restoreState.load(), RestoreUnavailable);
    EXPECT_EQ(ui_.boxes.back(),
              std::string(kText107) + "\n\nImages to be sent:\n  kernel.img, 4096 bytes");
    ui_.answers = {BoxAnswer::No};
    dialog.hot_key();  // No: nothing
    EXPECT_TRUE(ops_.running);
    ops_.log.clear();
    dialog.exit();
    EXPECT_FALSE(exists("tarvel.conf"));
    // On ServerPath a shutdown notice goes out between stopping the restore and removing the
    // address; the abort in the first test of this fixture has none.
    EXPECT_EQ(ops_.log,
              (std::vector<std::string>{"restore-stop", "shutdown-notice", "remove-address"}));
    EXPECT_EQ(ui_.closed, RunAborted);
}

TEST_F(WorkerAndExit, UnreadableDeviceVersionEnablesOnlyExit)
{
    device_.serveVersion = false;
    UpgradeDialogLogic dialog(ops_, device_);
    dialog.init();
    dialog.start("192.168.0.1");
    // There is no wait_running here, because the run ends at the version check.
    dialog.wait_worker();
    EXPECT_EQ(ui_.status, "Version is not found, please use recovery program. ");
    EXPECT_TRUE(ui_.exitEnabled);
    EXPECT_FALSE(ui_.timer);
    EXPECT_EQ(dialog.run_status(), RunIncomplete);
    dialog.start("192.168.0.1");  // once only
    // The version check puts the key to the device, so a count of 1 shows that the second start
    // did nothing.
    EXPECT_EQ(ops_.count("put tftplock.key tftplock.key"), 1);
}

}  // namespace
