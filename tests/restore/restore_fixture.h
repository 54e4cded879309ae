#pragma once
// A device in memory for the merge and the restore worker: the transfers of
// the merge go to it instead of the TFTP client. Each transfer may run a hook
// first (to expire the watchdog, or to block until the thread is stopped); a
// stopped transfer writes nothing, as the real client does not.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/state_dir.h"
#include "common/stop.h"
#include "tests/support/fake_device.h"
#include "tests/support/manual_watchdog_host.h"
#include "tests/support/netns.h"
#include "tests/support/seams.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/restore/backup.h"
#include "upgrade/restore/converter.h"
#include "upgrade/restore/merge.h"
#include "upgrade/tftp/transfer.h"

// The device's files in memory, and what it was asked.
struct DeviceFiles {
    std::string config;            // the device's "tarvel.conf"
    std::string received;          // the last "tarvel.conf" sent to it
    std::vector<std::string> log;  // "get tarvel.conf", "put tftplock.key", ...
    bool answerGet = true;         // false: the fetch creates no local file
    std::function<void(const std::string& op)> hook;
};

inline DeviceFiles* g_fakeDevice = nullptr;

inline int32_t fake_get(const char* remote, const char* local)
{
    const std::string op = std::string("get ") + remote;
    g_fakeDevice->log.push_back(op);
    if (g_fakeDevice->hook)
        g_fakeDevice->hook(op);
    if (stop_requested() || !g_fakeDevice->answerGet)
        return -1;
    write_file(local, g_fakeDevice->config);
    return 0;
}

inline void fake_put(const char* remote, const char* local)
{
    const std::string op = std::string("put ") + remote;
    g_fakeDevice->log.push_back(op);
    if (g_fakeDevice->hook)
        g_fakeDevice->hook(op);
    if (stop_requested())
        return;
    if (std::string(remote) == "tarvel.conf")
        g_fakeDevice->received = read_file(local);
}

// Blocks the thread that calls block() until that thread is asked to stop.
class StopGate {
public:
    void block()
    {
        std::unique_lock lock(m_);
        entered_ = true;
        cv_.notify_all();
        cv_.wait(lock, thread_stop_token(), [] { return false; });
    }
    bool wait_entered()
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }

private:
    std::mutex m_;
    std::condition_variable_any cv_;
    bool entered_ = false;
};

class RestoreFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd_ = cwd;
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        setenv("LANFLASH_STATE_DIR", dir_.file("state").c_str(), 1);
        ASSERT_EQ(build_backup_path(), 0);
        g_fakeDevice = &device_;
        seams_.watchdog_host(host_);
        if (fake_device()) {
            dev_.onGet = fake_get;
            dev_.onPut = fake_put;
        } else {
            // The TFTP client itself, to the device's address.
            dev_.onGet = [this](const char* remote, const char* local) {
                return tftp_get_file(dev_.address().c_str(), remote, local);
            };
            dev_.onPut = [this](const char* remote, const char* local) {
                tftp_put_file(dev_.address().c_str(), remote, local);
            };
        }
        converter_reset_for_test();
        fatal_reset_for_test();
        g_restoreState = RestoreRunning;
        g_quietErrors = false;
        g_transferMode = Netascii;
        write_file("tftplock.key", "lock");
    }
    void TearDown() override
    {
        seams_.restore();
        g_fakeDevice = nullptr;
        converter_reset_for_test();
        g_restoreState = RestorePending;
        g_quietErrors = false;
        unsetenv("LANFLASH_STATE_DIR");
        EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    }

    void write_backup(const std::string& bytes)
    {
        ASSERT_EQ(ensure_state_dir(), 0);
        ASSERT_TRUE(write_file(g_backupPath, bytes, 0600));
    }
    static bool exists(const std::string& path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0;
    }
    static int mode_of(const std::string& path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    TempDir dir_;
    std::string oldCwd_;
    DeviceFiles device_;
    // False where the real TFTP client talks to a real server.
    virtual bool fake_device() const { return true; }

    FakeDevice dev_;  // the seam the merge, the backup and the worker are given
    ManualWatchdogHost host_;
    TestSeams seams_;
};
