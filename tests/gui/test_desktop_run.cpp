// Whole runs through the dialogs, as a person makes them on a desktop: the
// application object runs the flow with its Qt front end on the offscreen
// platform, the test answers the boxes and clicks the buttons, and the device
// is the simulator in a namespace of the test's own, reached over a veth pair
// (TFTP, the web server, the kernel's ICMP echo, a reboot by itself).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "common/default_address.h"
#include "tests/gui/desktop_run_fixture.h"
#include "tests/support/random_bytes.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/real_device.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/texts.h"
#include "upgrade/gui/restore_dialog.h"
#include "upgrade/res/string_table.h"

namespace {

class DesktopRunTest : public DesktopRun {
protected:
    // A DirectPath package of one image, and a device that takes it, with
    // options of its own (faults).
    bool direct_device(const std::string& image, std::vector<std::string> options = {})
    {
        if (!copy_sample(package_, {"upgrade.ini", "ver.dat", "tftplock.key"}) ||
            !write_file(package_ + "/tftpupd1.ini",
                        "binary\nput tftplock.key tftplock.key\nput kernel.img kernel.img\n") ||
            !write_file(package_ + "/kernel.img", image))
            return false;
        options.insert(options.begin(), {"--family", "direct", "--script",
                                         package_ + "/tftpupd1.ini", "--announce", "0"});
        return start_device(options);
    }
    std::vector<std::string> package_files() const
    {
        std::vector<std::string> names;
        if (DIR* dir = opendir(package_.c_str())) {
            while (const dirent* e = readdir(dir))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(DesktopRunTest, DirectPathFromTheCautionBoxToSystemUp)
{
    const std::string image = random_bytes(16 * 1024 * 1024, 11);
    ASSERT_TRUE(direct_device(image));
    StatusLog log;
    std::vector<QString> captions;
    auto answering = [&](const char* text) {
        return [&captions, text] {
            QMessageBox* box = box_saying(text);
            captions.push_back(box->windowTitle());
            click_through_window(box, QMessageBox::Ok);
        };
    };
    Person person(app()->userInterface(),
                  {
                      {box_open(kText104), answering(kText104)},
                      {dialog_waiting,
                       [] {
                           UpgradeDialog* d = open_dialog();
                           EXPECT_EQ(d->addressText(), "192.168.0.1");
                           EXPECT_EQ(
                               d->status(),
                               "Please type in the device IP address, then click <Start> ...");
                           click_through_window(d->button(kIdStart));
                       }},
                      {box_open(kText105), answering(kText105)},
                      exit_at("System is up, please exit this program."),
                  },
                  120000);

    RealDevice device;
    RealFlowOps ops(device);
    EXPECT_EQ(app()->run(CommandLine{}, ops, device), 0);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_EQ(g_exitRequests.load(), 0);
    EXPECT_EQ(captions, (std::vector<QString>{"upgrade", "upgrade"}));
    EXPECT_TRUE(log.midTransferSeen) << log.story();
    EXPECT_EQ(read_file(store_ + "/kernel.img"), image);

    // The dialog's story, each line where it comes in the run: the lines
    // that stay for seconds (the address prompt was seen at Start, and
    // "System is up" is what the person waited for before Exit).
    EXPECT_TRUE(log.cameInOrder({
        "Transfer completed, rearranging flash, please wait... ",
        "System is rebooting, please wait ... ",
    })) << log.story();
}

// Exit stops the worker while its box is open: the box goes away unanswered,
// the worker takes it as abandoned and nothing is sent after it.
TEST_F(DesktopRunTest, TheAbortHotKeyWhileTheWorkersBoxIsOpenEndsTheRunThere)
{
    ASSERT_TRUE(direct_device(random_bytes(1024 * 1024, 11)));
    bool workersBoxWasOpen = false;
    Person person(app()->userInterface(),
                  {
                      {box_open(kText104), answer(kText104, QMessageBox::Ok)},
                      click_start(),
                      // Alt+Shift+Q, as the dialog reports it.
                      {box_open(kText105), [] { emit open_dialog()->abortHotKey(); }},
                      {box_open(flow_text::kReallyAbort),
                       [&] {
                           workersBoxWasOpen = box_saying(kText105) != nullptr;
                           click_through_window(box_saying(flow_text::kReallyAbort),
                                                QMessageBox::Yes);
                       }},
                      // What the device has now, once everything has stopped.
                      {box_open(flow_text::kAbortedBeforeImages),
                       answer(flow_text::kAbortedBeforeImages, QMessageBox::Ok)},
                  },
                  60000);

    RealDevice device;
    RealFlowOps ops(device);
    EXPECT_EQ(app()->run(CommandLine{}, ops, device), 2);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_TRUE(workersBoxWasOpen);
    EXPECT_TRUE(wait_for([] { return open_windows<QMessageBox>().empty(); }));
    EXPECT_EQ(g_exitRequests.load(), 0);
    struct stat st {};
    EXPECT_NE(stat((store_ + "/kernel.img").c_str(), &st), 0);
}

// The percentage of "Updating Image   N%.", or -1 for any other status.
int image_percent(const QString& status)
{
    static const QString head = "Updating Image   ";
    if (!status.startsWith(head) || !status.endsWith("%."))
        return -1;
    bool number = false;
    const int n = status.mid(head.size(), status.size() - head.size() - 2).toInt(&number);
    return number ? n : -1;
}

// The abort hot key while the image is on its way, pressed as a person does
// on this desktop: the confirmation comes, Yes ends the run there. Nothing
// reaches the device afterwards, the device stores no image, and the
// package directory holds nothing new but the device's version file that
// the flow fetched.
TEST_F(DesktopRunTest, TheAbortHotKeyInTheMiddleOfTheImageEndsTheRunThere)
{
    // A slow device: every reply a millisecond late, the image over a minute.
    ASSERT_TRUE(direct_device(random_bytes(32 * 1024 * 1024, 12), {"--delay", "0.001"}));
    const std::vector<std::string> packageBefore = package_files();
    int pressedAt = -1;
    bool exitWasHeld = false, shortcutOfTheApplication = false;
    QMessageBox::StandardButtons offered;
    bool noByDefault = false;
    const QString kAbortedSending = QString::fromStdString(
        with_values(flow_text::kAbortedWhileSending, {kDefaultDeviceAddress}));
    Person person(
        app()->userInterface(),
        {
            {box_open(kText104), answer(kText104, QMessageBox::Ok)},
            click_start(),
            {box_open(kText105), answer(kText105, QMessageBox::Ok)},
            {[] {
                 const UpgradeDialog* d = open_dialog();
                 const int p = d ? image_percent(d->status()) : -1;
                 return dialog_waiting() && p > 0 && p < 100;
             },
             [&] {
                 UpgradeDialog* d = open_dialog();
                 pressedAt = image_percent(d->status());
                 exitWasHeld = !d->button(kIdExit)->isEnabled();
                 shortcutOfTheApplication = !d->hotKeySystemWide();
                 // The box before was a window of its own: the person comes
                 // back to the dialog, as a window manager brings it back.
                 d->activateWindow();
             }},
            {[] { return open_dialog() && QApplication::activeWindow() == open_dialog(); },
             [] {
                 QTest::keyClick(open_dialog()->windowHandle(), Qt::Key_Q,
                                 Qt::AltModifier | Qt::ShiftModifier);
             }},
            {box_open(flow_text::kReallyAbort),
             [&] {
                 QMessageBox* box = box_saying(flow_text::kReallyAbort);
                 offered = box->standardButtons();
                 noByDefault = box->defaultButton() == box->button(QMessageBox::No);
                 click_through_window(box, QMessageBox::Yes);
             }},
            {box_open(kAbortedSending), answer(kAbortedSending, QMessageBox::Ok)},
        },
        60000);

    RealDevice device;
    RealFlowOps ops(device);
    EXPECT_EQ(app()->run(CommandLine{}, ops, device), 2);
    const long received = udp_in_datagrams(device_pid_);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_TRUE(pressedAt > 0 && pressedAt < 100) << pressedAt;
    EXPECT_TRUE(exitWasHeld);
    EXPECT_TRUE(shortcutOfTheApplication);
    EXPECT_EQ(offered, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(noByDefault);
    EXPECT_EQ(g_exitRequests.load(), 0);

    // The device is a real peer: what it receives is counted by its kernel.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_GT(received, 0);
    EXPECT_EQ(udp_in_datagrams(device_pid_), received);
    struct stat st {};
    EXPECT_NE(stat((store_ + "/kernel.img").c_str(), &st), 0);
    EXPECT_EQ(device_log().find("image kernel.img stored"), std::string::npos) << device_log();
    // The package folder is only read: the device's version went elsewhere.
    EXPECT_EQ(package_files(), packageBefore);
}

// "upgrade -restore": the Attention box, then the restore dialog puts the
// saved settings back into the running firmware and has them stored.
TEST_F(DesktopRunTest, RestoreFromTheAttentionBoxToSystemUp)
{
    ASSERT_TRUE(direct_device(random_bytes(1024, 11)));
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    const std::string backup = state_ + "/router80.cfg";
    ASSERT_TRUE(write_file(backup, "SYS_Name=admin\nPPP_Name=alice@isp.example\n", 0600));
    auto restore_dialog = [] {
        auto open = open_windows<RestoreDialog>();
        return open.size() == 1 ? open.front() : nullptr;
    };
    QString attentionCaption, title, address;
    Person person(
        app()->userInterface(),
        {
            {box_open(flow_text::kRestoreAttention),
             [&] {
                 attentionCaption = box_saying(flow_text::kRestoreAttention)->windowTitle();
                 click_through_window(box_saying(flow_text::kRestoreAttention), QMessageBox::Ok);
             }},
            {[&] { return takes_input(restore_dialog()); },
             [&] {
                 title = restore_dialog()->windowTitle();
                 address = restore_dialog()->addressText();
                 click_through_window(restore_dialog()->button(kIdStart));
             }},
            {[&] {
                 RestoreDialog* d = restore_dialog();
                 return d && d->status() == flow_text::kSystemUp && d->button(kIdExit)->isEnabled();
             },
             [&] { click_through_window(restore_dialog()->button(kIdExit)); }},
        },
        120000);

    RealDevice device;
    RealFlowOps ops(device);
    CommandLine command;
    command.mode = AppMode::Restore;
    EXPECT_EQ(app()->run(command, ops, device), 0);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_EQ(g_exitRequests.load(), 0);
    EXPECT_EQ(attentionCaption, "Restore setting");
    EXPECT_EQ(title, "Restore Setting");
    EXPECT_EQ(address, "192.168.0.1");
    const std::string stored = read_file(store_ + "/flash.conf");
    EXPECT_NE(stored.find("PPP_Name=alice@isp.example"), std::string::npos) << stored;
    struct stat st {};
    EXPECT_NE(stat(backup.c_str(), &st), 0);
}

}  // namespace
