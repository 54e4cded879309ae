// The upgrade dialog's step line as the flow's ticks drive it: it follows
// each tick, never goes back, and a picture of each phase for the docs; at
// the end Exit is the default and focused button.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdint>
#include <string>

#include "tests/gui/gui_test_support.h"
#include "tests/support/flow_fixture.h"
#include "upgrade/flow/upgrade_dialog.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/upgrade_dialog.h"

namespace {

int step_number(const QString& line)
{
    // "Step 4 of 5: ..."
    return line.section(' ', 1, 1).section(':', 0, 0).toInt();
}

class StepLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        reset_flow_words();
        ui_.setDialog(&dialog_);
        set_ui(&ui_);
        dialog_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog_));
        // As Start leaves the dialog.
        QTest::mouseClick(dialog_.button(kIdStart), Qt::LeftButton);
        ui_.enable_button(kIdStart, false);
        ui_.enable_button(kIdExit, false);
    }
    void TearDown() override
    {
        set_ui(nullptr);
        ui_.setDialog(nullptr);
        reset_flow_words();
    }
    // Ticks for ms of the dialog's clock; the line follows every tick and
    // never goes back.
    void run_for(int64_t ms)
    {
        for (int64_t t = 0; t < ms; t += kTickMs) {
            now_ += kTickMs;
            logic_.tick();
            const QString line = dialog_.stepLine();
            EXPECT_EQ(line.toStdString(), step_line(logic_.step(), " \u2014 "));
            EXPECT_GE(step_number(line), lastNumber_) << line.toStdString();
            lastNumber_ = step_number(line);
        }
    }
    void shot(const char* name)
    {
        QTest::qWait(20);
        const QString dir = QStringLiteral(LANFLASH_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        ASSERT_TRUE(dialog_.grab().save(dir + "/" + name + ".png")) << name;
    }

    QtUserInterface ui_;
    UpgradeDialog dialog_;
    FakeFlowOps ops_;
    FakeDevice device_{ops_.log};
    int64_t now_ = 0;
    UpgradeDialogLogic logic_{ops_, device_, [this] { return now_; }};
    int lastNumber_ = 0;
};

TEST_F(StepLine, DirectRunPhaseByPhaseEndsWithExitAsTheDefault)
{
    auto* address = dialog_.findChild<QLineEdit*>(control_name(kIdUpgradeAddress));
    EXPECT_FALSE(address->hasSelectedText());

    g_versionCheckActive = 1;
    ui_.set_status("Checking current firmware version, please wait ...");
    run_for(3300);  // from the first tick
    EXPECT_EQ(dialog_.stepLine().toStdString(),
              "Step 1: checking the device's firmware \u2014 3 s");
    shot("step-1-check");

    g_versionCheckActive = 0;
    g_upgradePath = UpgradePath::DirectPath;
    g_bytesToSend = 1000;
    g_bytesSent = 420;
    run_for(600);
    EXPECT_EQ(dialog_.stepLine().toStdString(), "Step 2 of 5: sending the firmware \u2014 42 %");
    shot("step-2-send");

    g_bytesSent = 1000;
    g_transferPhase = PhaseScriptDone;
    run_for(3000);
    shot("step-3-writing");

    g_transferPhase = PhaseDeviceSilent;
    run_for(12000);
    EXPECT_EQ(dialog_.stepLine().toStdString(),
              "Step 4 of 5: the device is rebooting \u2014 11 s of at most 90 s");
    shot("step-4-rebooting");
    // The dialog's own bar goes on as the flow sets it; only the line is new.
    EXPECT_FALSE(dialog_.button(kIdExit)->isEnabled());

    // The device comes back with the package's firmware: once its version
    // is read again, the last step is whole.
    remember_versions(parse_version_line("1.60.10.0.30-ALDER"),
                      parse_version_line("1.60.10.0.68-ALDER"));
    device_.deviceVersion = "1.60.10.0.68-ALDER\n";
    g_transferPhase = PhaseDeviceUp;
    run_for(300);
    logic_.wait_after_check();
    run_for(300);
    EXPECT_EQ(dialog_.stepLine().toStdString(), "Step 5 of 5: the device is up \u2014 100 %");
    QPushButton* exitButton = dialog_.button(kIdExit);
    EXPECT_TRUE(exitButton->isEnabled());
    EXPECT_TRUE(exitButton->isDefault());
    EXPECT_FALSE(dialog_.button(kIdStart)->isDefault());
    EXPECT_TRUE(exitButton->hasFocus());
    EXPECT_FALSE(address->hasSelectedText());
    shot("step-5-up");
}

TEST_F(StepLine, LegacyWaitsAreToldAsTheLengthsTheyRun)
{
    g_upgradePath = UpgradePath::LegacyPath;
    g_bytesToSend = 1000;
    g_bytesSent = 1000;
    g_transferPhase = PhaseScriptDone;
    // The first steps are passed through, a tick each, never skipped.
    run_for(900);
    run_for(9000);
    EXPECT_EQ(dialog_.stepLine().toStdString(),
              "Step 3 of 6: the device rewrites its flash \u2014 9 s of 18 s");
    shot("step-3-legacy-writing");
}

}  // namespace

namespace {

// Every step's line fits, at its widest: each wait at its end, a restore
// of 999 s.
TEST(StepLineLayout, EveryStepLineFitsAtItsWidest)
{
    UpgradeDialog dialog;
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("stepLine"));
    ASSERT_NE(label, nullptr);
    const QFontMetrics fm(label->font());
    constexpr FlowStep kAll[] = {
        FlowStep::CheckVersion, FlowStep::Send,   FlowStep::DeviceWrites, FlowStep::Rebooting,
        FlowStep::Restoring,    FlowStep::Saving, FlowStep::DeviceUp};
    for (UpgradePath path :
         {UpgradePath::LegacyPath, UpgradePath::DirectPath, UpgradePath::ServerPath}) {
        int64_t now = 0;
        ProgressSteps steps([&now] { return now; });
        steps.set_path(path);
        for (FlowStep step : kAll) {
            steps.enter(step, 100);
            now += 999000;
            const QString line = QString::fromStdString(step_line(steps.info(), " \u2014 "));
            EXPECT_LE(fm.horizontalAdvance(line), label->contentsRect().width())
                << line.toStdString();
        }
    }
}

}  // namespace
