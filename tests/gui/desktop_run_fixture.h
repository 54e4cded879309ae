#pragma once
// What the whole runs through the dialogs share: the simulated device in a
// namespace of the test's own (reached over a veth pair), a package
// directory that the flow works in, a state directory of the run's own, and
// the person's side. The application object comes from the binary's main
// (desktop_run_main.cpp), on the offscreen platform.
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/gui/gui_test_support.h"
#include "tests/support/flow_fixture.h"
#include "tests/support/netns.h"
#include "upgrade/core/fatal.h"
#include "upgrade/gui/control_ids.h"
#include "upgrade/gui/upgrade_app.h"
#include "upgrade/gui/upgrade_dialog.h"

inline UpgradeDialog* open_dialog()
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

    std::string story() const
    {
        std::string out;
        for (const QString& line : lines)
            out += "\n  " + line.toStdString();
        return out;
    }
    // Whether each of expected came, in this order (other lines between).
    bool cameInOrder(const std::vector<QString>& expected) const
    {
        size_t at = 0;
        for (const QString& line : lines)
            if (at < expected.size() && line == expected[at])
                ++at;
        return at == expected.size();
    }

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
inline std::atomic<int> g_exitRequests{0};

class DesktopRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        ASSERT_TRUE(device_.ok());
        ASSERT_EQ(mkdir(package_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(store_.c_str(), 0755), 0);
        // The flow reads its package from the current directory and keeps
        // its lock and backup in the state directory.
        ASSERT_NO_FATAL_FAILURE(packageCwd_.enter(package_, state_));
        g_exitRequests.store(0);
        set_exit_hook([](int) { ++g_exitRequests; });
        // A run leaves its words behind (a finished restore among them).
        reset_flow_words();
    }
    void TearDown() override
    {
        set_exit_hook(nullptr);
        packageCwd_.leave();
    }

    // Copies files of the sample package into the package directory.
    static bool copy_sample(const std::string& to, std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            if (!write_file(to + "/" + name,
                            read_file(std::string(LANFLASH_PACKAGE_DIR) + "/" + name)))
                return false;
        return true;
    }

    // Starts the simulator, keeping what it receives in store_, with the
    // shortest reboot of the whole runs; false (with its log) unless its
    // TFTP and web servers came up.
    bool start_device(std::vector<std::string> options)
    {
        std::vector<std::string> argv = {"python3", LANFLASH_DEVSIM, "--dir",
                                         store_,    "--reboot-time", "18"};
        argv.insert(argv.end(), options.begin(), options.end());
        device_pid_ = device_.spawn(argv, work_.file("devsim.log"));
        const bool up = device_pid_ > 0 && wait_for_port(device_pid_, 17, 69, 10000) &&
                        wait_for_port(device_pid_, 6, 80, 10000);
        if (!up)
            ADD_FAILURE() << "the simulated device did not come up\n" << device_log();
        return up;
    }
    std::string device_log() const { return read_file(work_.file("devsim.log")); }

    static UpgradeApp* app() { return static_cast<UpgradeApp*>(QApplication::instance()); }

    // The person's usual steps. The dialog waits for them: open, with
    // nothing modal over it.
    static bool dialog_waiting() { return takes_input(open_dialog()); }
    static Person::Step click_start()
    {
        return {dialog_waiting, [] { click_through_window(open_dialog()->button(kIdStart)); }};
    }
    // Exit once the dialog shows status and lets Exit be clicked.
    static Person::Step exit_at(const QString& status)
    {
        return {[status] {
                    UpgradeDialog* d = open_dialog();
                    return d && d->status() == status && d->button(kIdExit)->isEnabled();
                },
                [] { click_through_window(open_dialog()->button(kIdExit)); }};
    }

    TempDir work_;
    DeviceNetns device_;
    const std::string package_ = work_.file("package");
    const std::string store_ = work_.file("device");
    const std::string state_ = work_.file("state");
    pid_t device_pid_ = -1;
    PackageCwd packageCwd_;
};
