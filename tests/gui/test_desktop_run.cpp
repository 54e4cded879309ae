// Whole runs through the dialogs, as a person makes them on a desktop: the
// application object runs the flow with its Qt front end on the offscreen
// platform, the test answers the boxes and clicks the buttons, and the device
// is the simulator in a namespace of the test's own, reached over a veth pair
// (TFTP, the web server, the kernel's ICMP echo, a reboot by itself).
#include <gtest/gtest.h>

#include <QFont>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/gui/gui_test_support.h"
#include "tests/support/netns.h"
#include "tests/support/random_bytes.h"
#include "upgrade/core/fatal.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/texts.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/restore_dialog.h"
#include "upgrade/gui/upgrade_app.h"
#include "upgrade/gui/upgrade_dialog.h"
#include "upgrade/res/string_table.h"

namespace {

UpgradeDialog* open_dialog()
{
    auto open = open_windows<UpgradeDialog>();
    return open.size() == 1 ? open.front() : nullptr;
}

// The status lines of the dialog in order, as seen every 20 ms.
class StatusLog : public QObject {
public:
    StatusLog() { startTimer(20); }
    std::vector<QString> lines;
    bool midTransferSeen = false;

protected:
    void timerEvent(QTimerEvent*) override
    {
        UpgradeDialog* d = open_dialog();
        if (!d)
            return;
        if (lines.empty() || lines.back() != d->status())
            lines.push_back(d->status());
        // The images are on their way: a percentage, both buttons held.
        if (d->status().startsWith("Updating Image") && d->progress() > 0 && d->progress() < 100 &&
            !d->button(kIdStart)->isEnabled() && !d->button(kIdExit)->isEnabled())
            midTransferSeen = true;
    }
};

// FatalError and the other ways out of the process, which must not come.
std::atomic<int> g_exitRequests{0};

class DesktopRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        ASSERT_TRUE(device_.ok());
        ASSERT_EQ(mkdir(package_.c_str(), 0755), 0);
        for (const char* name : {"upgrade.ini", "ver.dat", "tftplock.key"})
            ASSERT_TRUE(write_file(package_ + "/" + name,
                                   read_file(std::string(LANFLASH_PACKAGE_DIR) + "/" + name)));
        ASSERT_TRUE(
            write_file(package_ + "/tftpupd1.ini",
                       "binary\nput tftplock.key tftplock.key\nput kernel.img kernel.img\n"));
        ASSERT_TRUE(write_file(package_ + "/kernel.img", image_));
        const pid_t sim =
            device_.spawn({"python3", LANFLASH_DEVSIM, "--family", "direct", "--script",
                           package_ + "/tftpupd1.ini", "--dir", work_.file("device"),
                           "--reboot-time", "18", "--announce", "0"},
                          work_.file("devsim.log"));
        ASSERT_TRUE(sim > 0 && wait_for_port(sim, 17, 69, 10000) &&
                    wait_for_port(sim, 6, 80, 10000))
            << read_file(work_.file("devsim.log"));
        // The flow reads its package from the current directory and keeps
        // its lock in the state directory.
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(package_.c_str()), 0);
        setenv("LANFLASH_STATE_DIR", work_.file("state").c_str(), 1);
        g_exitRequests.store(0);
        set_exit_hook([](int) { ++g_exitRequests; });
    }
    void TearDown() override
    {
        set_exit_hook(nullptr);
        if (cwd_[0]) {
            EXPECT_EQ(chdir(cwd_), 0);
        }
    }

    TempDir work_;
    DeviceNetns device_;
    std::string package_ = work_.file("package");
    std::string image_ = random_bytes(16 * 1024 * 1024, 11);
    char cwd_[PATH_MAX] = "";
};

TEST_F(DesktopRunTest, DirectPathFromTheCautionBoxToSystemUp)
{
    auto* app = static_cast<UpgradeApp*>(QApplication::instance());
    StatusLog log;
    std::vector<QString> captions;
    auto answering = [&](const char* text) {
        return [&captions, text] {
            QMessageBox* box = box_saying(text);
            captions.push_back(box->windowTitle());
            click_through_window(box, QMessageBox::Ok);
        };
    };
    auto waiting = [] { return takes_input(open_dialog()); };
    Person person(app->userInterface(),
                  {
                      {box_open(kText104), answering(kText104)},
                      {waiting,
                       [] {
                           UpgradeDialog* d = open_dialog();
                           EXPECT_EQ(d->addressText(), "192.168.0.1");
                           EXPECT_EQ(
                               d->status(),
                               "Please type in the device IP address, then click <Start> ...");
                           click_through_window(d->button(kIdStart));
                       }},
                      {box_open(kText105), answering(kText105)},
                      {[] {
                           UpgradeDialog* d = open_dialog();
                           return d && d->status() == "System is up, please exit this program." &&
                                  d->button(kIdExit)->isEnabled();
                       },
                       [] { click_through_window(open_dialog()->button(kIdExit)); }},
                  },
                  120000);

    RealFlowOps ops;
    EXPECT_EQ(app->run(CommandLine{}, ops), 0);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_EQ(g_exitRequests.load(), 0);
    EXPECT_EQ(captions, (std::vector<QString>{"upgrade", "upgrade"}));
    std::string story;
    for (const QString& line : log.lines)
        story += "\n  " + line.toStdString();
    EXPECT_TRUE(log.midTransferSeen) << story;
    EXPECT_EQ(read_file(work_.file("device") + "/kernel.img"), image_);

    // The dialog's story, each line where it comes in the run: the lines
    // that stay for seconds (the address prompt was seen at Start, and
    // "System is up" is what the person waited for before Exit).
    const std::vector<QString> expected = {
        "Transfer completed, rearranging flash, please wait... ",
        "System is rebooting, please wait ... ",
    };
    size_t at = 0;
    for (const QString& line : log.lines)
        if (at < expected.size() && line == expected[at])
            ++at;
    EXPECT_EQ(at, expected.size()) << story;
}

// Exit stops the worker while its box is open: the box goes away unanswered,
// the worker takes it as abandoned and nothing is sent after it.
TEST_F(DesktopRunTest, TheAbortHotKeyWhileTheWorkersBoxIsOpenEndsTheRunThere)
{
    auto* app = static_cast<UpgradeApp*>(QApplication::instance());
    const QString question = "Do you really want to abort?";
    auto waiting = [] { return takes_input(open_dialog()); };
    bool workersBoxWasOpen = false;
    Person person(app->userInterface(),
                  {
                      {box_open(kText104), answer(kText104, QMessageBox::Ok)},
                      {waiting, [] { click_through_window(open_dialog()->button(kIdStart)); }},
                      // Alt+Shift+Q, as the dialog reports it.
                      {box_open(kText105), [] { emit open_dialog()->abortHotKey(); }},
                      {box_open(question),
                       [&] {
                           workersBoxWasOpen = box_saying(kText105) != nullptr;
                           click_through_window(box_saying(question), QMessageBox::Yes);
                       }},
                  },
                  60000);

    RealFlowOps ops;
    EXPECT_EQ(app->run(CommandLine{}, ops), 2);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_TRUE(workersBoxWasOpen);
    EXPECT_TRUE(wait_for([] { return open_windows<QMessageBox>().empty(); }));
    EXPECT_EQ(g_exitRequests.load(), 0);
    struct stat st {};
    EXPECT_NE(stat((work_.file("device") + "/kernel.img").c_str(), &st), 0);
}

// "upgrade -restore": the Attention box, then the restore dialog puts the
// saved settings back into the running firmware and has them stored.
TEST_F(DesktopRunTest, RestoreFromTheAttentionBoxToSystemUp)
{
    ASSERT_EQ(mkdir(work_.file("state").c_str(), 0700), 0);
    const std::string backup = work_.file("state") + "/router80.cfg";
    ASSERT_TRUE(write_file(backup, "SYS_Name=admin\nPPP_Name=alice@isp.example\n", 0600));
    auto* app = static_cast<UpgradeApp*>(QApplication::instance());
    auto restore_dialog = [] {
        auto open = open_windows<RestoreDialog>();
        return open.size() == 1 ? open.front() : nullptr;
    };
    QString attentionCaption, title, address;
    Person person(
        app->userInterface(),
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

    RealFlowOps ops;
    CommandLine command;
    command.mode = AppMode::Restore;
    EXPECT_EQ(app->run(command, ops), 0);
    EXPECT_TRUE(person.finished()) << "steps taken: " << person.stepsTaken();
    EXPECT_EQ(g_exitRequests.load(), 0);
    EXPECT_EQ(attentionCaption, "Restore setting");
    EXPECT_EQ(title, "Restore Setting");
    EXPECT_EQ(address, "192.168.0.1");
    const std::string stored = read_file(work_.file("device") + "/flash.conf");
    EXPECT_NE(stored.find("PPP_Name=alice@isp.example"), std::string::npos) << stored;
    struct stat st {};
    EXPECT_NE(stat(backup.c_str(), &st), 0);
}

}  // namespace

// The test enters its private network namespace while it has one thread;
// then the program's application object is made, as upgrade's main does, on
// the offscreen platform with the widget tests' fixed font.
int main(int argc, char** argv)
{
    if (!enter_private_netns())
        std::fprintf(stderr, "cannot make a private network namespace (needs root): skipping\n");
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    UpgradeApp app(argv[0]);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    return RUN_ALL_TESTS();
}
