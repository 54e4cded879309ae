#include <gtest/gtest.h>

#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QTimer>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/gui/gui_test_support.h"
#include "tests/support/fake_device.h"
#include "upgrade/flow/adapter_probe.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/texts.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/password_dialog.h"
#include "upgrade/gui/qt_user_interface.h"
#include "upgrade/gui/restore_dialog.h"
#include "upgrade/gui/upgrade_dialog.h"
#include "upgrade/res/string_table.h"

namespace {

// The fixed status text with its number at its widest (100), as the phase
// ticks build it.
std::string widest(const char* format, int a = 100, const char* tail = flow_text::kPercentDot)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a);
    return text + std::string(tail);
}

// A version line's numbers at their widest as a device names them.
constexpr char kWidestVersion[] = "1.60.10.0.100";

// Every status line that the upgrade and restore runs show, at its widest.
std::vector<std::string> status_texts()
{
    using namespace flow_text;
    std::vector<std::string> texts = {
        kTypeAddress,
        kCheckingVersion,
        kVersionNotFound,
        kVersionRetrieved,
        kConnecting,
        widest(kImageComponentDoneFormat, 2),
        kTransferCompletedFlash,
        kPreparingRestore,
        kUpgradeCompleted,
        widest(kUpdatingImageFormat),
        kTransferCompletedDirect,
        kSystemRebooting,
        kSystemUp,
        // The ServerPath's preparation: the phase text, ": \t", the percentage.
        kPhaseTexts[3] + std::string(": \t100") + kPercentCompleted,
        widest(kServerImageFormat),
        kWaitReboot,
        kDeviceRebooting,
        kRestoringSettings,
        kConfigRestored,
        kClickStartRestore,
        kRestoreFailed,
        kDeviceNotBack,
        // The firmware before and after, with the longest version there is.
        with_values(kVersionsFormat, {kWidestVersion, kWidestVersion}),
        with_values(kNothingSentFormat, {kWidestVersion}),
        kCheckingAfter,
        with_values(kStillRunsStatusFormat, {kWidestVersion}),
        kAfterUnreadableStatus,
        with_values(kSaveRefusedStatusFormat, {"HTTP 500"}),
    };
    texts.insert(texts.end(), std::begin(kPhaseTexts), std::end(kPhaseTexts));
    return texts;
}

// The label shows all of the text: it is no wider and no taller than the
// label itself.
void expect_fits(const QLabel* label, const QString& text)
{
    const QFontMetrics fm(label->font());
    const QRect need = fm.boundingRect(
        label->contentsRect(),
        label->alignment() | Qt::TextExpandTabs | (label->wordWrap() ? Qt::TextWordWrap : 0), text);
    EXPECT_LE(need.width(), label->contentsRect().width()) << text.toStdString();
    EXPECT_LE(need.height(), label->contentsRect().height()) << text.toStdString();
}

TEST(Layout, EveryStatusLineAndLabelFitsItsControl)
{
    UpgradeDialog upgrade;
    RestoreDialog restore;
    PasswordDialog password;
    for (const std::string& text : status_texts()) {
        const QString shown = QString::fromStdString(text);
        expect_fits(upgrade.findChild<QLabel*>(control_name(kIdUpgradeStatus)), shown);
        expect_fits(restore.findChild<QLabel*>(control_name(kIdRestoreStatus)), shown);
    }
    for (QWidget* d : std::initializer_list<QWidget*>{&upgrade, &restore, &password})
        for (QLabel* label : d->findChildren<QLabel*>())
            if (!label->objectName().startsWith("id"))
                expect_fits(label, label->text());
    // The longest address the box takes scrolls inside it; the default fits.
    auto* address = upgrade.findChild<QLineEdit*>(control_name(kIdUpgradeAddress));
    EXPECT_LE(QFontMetrics(address->font()).horizontalAdvance("255.255.255.255"),
              address->width() - 8);
}

// Pictures of the dialogs for the README, on the offscreen platform with
// the tests' fixed font.
class Screenshot : public ::testing::Test {
protected:
    static void save(QWidget* w, const char* name)
    {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        QTest::qWait(20);
        const QString dir = QStringLiteral(LANFLASH_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        ASSERT_TRUE(w->grab().save(dir + "/" + name + ".png")) << name;
    }
};

TEST_F(Screenshot, UpgradeDialogWaitingForTheAddress)
{
    UpgradeDialog d;
    d.setStatus(flow_text::kTypeAddress);
    save(&d, "upgrade-dialog");
}

TEST_F(Screenshot, UpgradeDialogInMidTransfer)
{
    UpgradeDialog d;
    d.setStatus(QString::fromStdString(widest(flow_text::kUpdatingImageFormat, 42)));
    d.setProgress(42);
    d.setButtonEnabled(kIdStart, false);
    d.setButtonEnabled(kIdExit, false);
    save(&d, "upgrade-dialog-transfer");
}

TEST_F(Screenshot, UpgradeDialogWhenTheDeviceDidNotComeBack)
{
    UpgradeDialog d;
    d.setStatus(flow_text::kDeviceNotBack);
    d.setProgress(100);
    d.setButtonEnabled(kIdStart, false);
    save(&d, "upgrade-dialog-not-back");
}

TEST_F(Screenshot, UpgradeDialogWhenTheDeviceKeepsItsOldFirmware)
{
    UpgradeDialog d;
    d.setStatus(
        QString::fromStdString(with_values(flow_text::kStillRunsStatusFormat, {"1.60.10.0.30"})));
    d.setProgress(100);
    d.setButtonEnabled(kIdStart, false);
    save(&d, "upgrade-dialog-old-firmware");
}

TEST_F(Screenshot, RestoreDialog)
{
    RestoreDialog d;
    d.setStatus(flow_text::kClickStartRestore);
    save(&d, "restore-dialog");
}

TEST_F(Screenshot, PasswordDialog)
{
    PasswordDialog d;
    QTest::keyClicks(d.findChild<QLineEdit*>(control_name(kIdPassword)), "secret");
    save(&d, "password-dialog");
}

// Asked again after the device refused the password.
TEST_F(Screenshot, PasswordDialogAskedAgain)
{
    PasswordDialog d;
    d.setRefused(true);
    save(&d, "password-dialog-refused");
    const auto* refused = d.findChild<QLabel*>(QStringLiteral("refusedLabel"));
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->isVisible());
    expect_fits(refused, refused->text());
}

TEST_F(Screenshot, MessageBox)
{
    QtUserInterface ui;
    set_ui(&ui);
    WhenBoxOpens answer([](QMessageBox* box) {
        save(box, "message-box");
        click(box, QMessageBox::Ok);
    });
    ui.message_box(kText104, BoxButtons::Ok);
    set_ui(nullptr);
}

// The box that says the upgrade will begin, with the images the run will send.
TEST_F(Screenshot, WillBeginBoxWithTheImages)
{
    QtUserInterface ui;
    set_ui(&ui);
    WhenBoxOpens answer([](QMessageBox* box) {
        save(box, "will-begin-box");
        click(box, QMessageBox::Ok);
    });
    ui.message_box(
        std::string(kText105) +
            "\n\nImages to be sent:\n  kernel.img, 2900 bytes\n  rootfs.img, 33554432 bytes",
        BoxButtons::Ok);
    set_ui(nullptr);
}

// After Yes to the abort question, what the device has now, in a box over
// the dialog before it closes.
TEST_F(Screenshot, WhatAnAbortLeft)
{
    UpgradeDialog d;
    QtUserInterface ui;
    ui.setDialog(&d);
    d.show();
    bool shown = false;
    WhenBoxOpens answer([&](QMessageBox* box) {
        shown = box->icon() == QMessageBox::Information;
        save(box, "abort-advice");
        click(box, QMessageBox::Ok);
    });
    ui.tell(with_values(flow_text::kAbortedWhileSending, {"192.168.0.1"}));
    EXPECT_TRUE(shown);
    ui.setDialog(nullptr);
}

// The question before a package that is not newer: No is the default button.
TEST_F(Screenshot, OlderPackageQuestion)
{
    QtUserInterface ui;
    set_ui(&ui);
    WhenBoxOpens answer([](QMessageBox* box) {
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        save(box, "question-older-package");
        QTest::keyClick(box, Qt::Key_Return);
    });
    EXPECT_EQ(ui.message_box(
                  with_values(flow_text::kOlderPackageFormat, {"1.60.10.0.68", "1.60.10.0.70"}),
                  BoxButtons::YesNoPersonOnly),
              BoxAnswer::No);
    set_ui(nullptr);
}

// The device at its address on two adapters: one box per adapter, each
// listing both with their MAC addresses; No is the default button.
TEST_F(Screenshot, WhichAdapterQuestion)
{
    QtUserInterface ui;
    set_ui(&ui);
    std::vector<DeviceAnswer> answers(2);
    answers[0].adapter.index = 2;
    answers[0].adapter.name = "enp3s0";
    answers[0].adapter.mac = {0x3c, 0x52, 0x82, 0x10, 0x20, 0x30};
    answers[0].deviceMac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    answers[1].adapter.index = 5;
    answers[1].adapter.name = "enx00e04c680001";
    answers[1].adapter.mac = {0x00, 0xe0, 0x4c, 0x68, 0x00, 0x01};
    answers[1].deviceMac = {0x00, 0x1a, 0x2b, 0x3c, 0x99, 0x01};
    int boxes = 0;
    // Null again once that box is gone, should the next one take its place.
    QPointer<QMessageBox> answered;
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        auto open = open_windows<QMessageBox>();
        if (open.empty() || open.front() == answered)
            return;
        answered = open.front();
        if (++boxes == 1) {
            EXPECT_EQ(answered->defaultButton(), answered->button(QMessageBox::No));
            save(answered, "question-which-adapter");
            click(answered, QMessageBox::No);
        } else {
            click(answered, QMessageBox::Yes);
        }
    });
    person.start(10);
    FakeDevice device;
    device.set_address("192.168.0.1");
    EXPECT_TRUE(take_answering_adapter(answers, device));
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(device.adapter_name(), "enx00e04c680001");
    set_ui(nullptr);
}

// A dark desktop: every colour comes from the palette.
TEST_F(Screenshot, UpgradeDialogOnADarkDesktop)
{
    const QPalette light = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::WindowText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Text, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Button, QColor(0x40, 0x40, 0x40));
    dark.setColor(QPalette::ButtonText, QColor(0xe0, 0xe0, 0xe0));
    dark.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    QApplication::setPalette(dark);
    {
        UpgradeDialog d;
        d.setStatus(QString::fromStdString(widest(flow_text::kUpdatingImageFormat, 42)));
        d.setProgress(42);
        save(&d, "upgrade-dialog-dark");
        EXPECT_EQ(d.findChild<QLabel*>(control_name(kIdUpgradeStatus))
                      ->palette()
                      .color(QPalette::WindowText),
                  dark.color(QPalette::WindowText));
    }
    QApplication::setPalette(light);
}

}  // namespace
