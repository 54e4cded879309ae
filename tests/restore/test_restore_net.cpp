// The restore against a real TFTP server (in.tftpd) standing in for the
// device in a namespace of its own: the device's "tarvel.conf" is fetched,
// merged with the backup and sent back, and the server's file is compared
// byte for byte.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "tests/restore/restore_fixture.h"
#include "tests/support/test_ui.h"
#include "tests/support/tftpd.h"
#include "upgrade/restore/restore_worker.h"

namespace {

struct RecordingUi : NullUi {
    std::atomic<int> boxes{0};
    BoxAnswer message_box(const std::string&, BoxButtons) override
    {
        boxes++;
        return BoxAnswer::Ok;
    }
};

std::atomic<int> g_exits{0};
void record_exit(int) { g_exits++; }

// The settings of the old firmware, as the device keeps them (CR LF).
const std::string kOldSettings =
    "SYS_Name=home-gw\r\n"
    "SYS_Password=s3cr=t \r\n"
    "PPP_Name=\r\n"
    "PPP_Password=pw\r\n"
    "Version=1.60.10.0.30\r\n"
    "LAN_IP=10.1.1.1\r\n"
    "Wireless_SSID=myssid\r\n"
    "eth_connected=1\r\n"
    "LAN_IP=10.1.1.2\r\n";

// The new firmware's defaults.
const std::string kNewDefaults =
    "# defaults\r\n"
    "SYS_Name=gateway\r\n"
    "SYS_Password=admin\r\n"
    "PPP_Name=user\r\n"
    "PPP_Password=\r\n"
    "Version=1.60.10.0.70\r\n"
    "\r\n"
    "LAN_IP=192.168.0.1\r\n"
    "Wireless_SSID=default\r\n"
    "eth_connected=0\r\n"
    "NewFeature=on\r\n";

// One device for the whole suite: the transfer processes of in.tftpd outlive
// the server for a moment and keep its namespace, and with it a second route
// to 192.168.0.1, alive; a fresh device per test would lose its first packets
// to the old one.
class RestoreNet : public RestoreFixture {
protected:
    static void SetUpTestSuite() { s_device = new TftpdDevice; }
    static void TearDownTestSuite()
    {
        delete s_device;
        s_device = nullptr;
    }

    void SetUp() override
    {
        RestoreFixture::SetUp();
        if (!in_private_netns())
            return;
        ASSERT_TRUE(s_device->ok()) << "in.tftpd did not start in the device namespace";
        unlink(device_path("tftplock.key").c_str());
        ASSERT_TRUE(write_file(device_path("tarvel.conf"), kNewDefaults, 0666));
        dev_.set_address(DeviceNetns::kDeviceIp);
        seams_.ui(ui_).exit_hook(record_exit);
        g_exits = 0;
    }
    bool fake_device() const override { return false; }
    static std::string device_path(const char* name) { return s_device->file(name); }
    static std::string device_file(const char* name) { return read_file(device_path(name)); }

    static inline TftpdDevice* s_device = nullptr;
    RecordingUi ui_;
};

TEST_F(RestoreNet, BuiltInKeyList)
{
    NETNS_REQUIRED();
    write_backup(kOldSettings);
    g_restoreState = RestorePending;

    restore_worker(dev_);

    EXPECT_EQ(g_restoreState.load(), RestoreSent);
    EXPECT_EQ(ui_.boxes.load(), 0);
    EXPECT_EQ(device_file("tftplock.key"), "lock");
    EXPECT_EQ(device_file("tarvel.conf"),
              "# defaults\r\n"
              "SYS_Name=home-gw\r\n"
              "SYS_Password=s3cr=t\r\n"
              "PPP_Name=user\r\n"
              "PPP_Password=pw\r\n"
              "Version=1.60.10.0.70\r\n"
              "\r\n"
              "LAN_IP=10.1.1.2\r\n"
              "Wireless_SSID=default\r\n"
              "eth_connected=0\r\n"
              "NewFeature=on\r\n");
    EXPECT_FALSE(exists("tarvel.conf"));
    EXPECT_FALSE(exists("router82.cfg"));
    EXPECT_FALSE(exists(g_backupPath));
}

TEST_F(RestoreNet, BoundFilterOfTheRealLibrary)
{
    NETNS_REQUIRED();
    std::filesystem::copy_file(LF_REAL_CONVERT, "libconvert.so");
    write_file("ver", "1.60.10.0.30-device\n");
    write_file("ver.dat", "1.60.10.0.70-package\n");
    ASSERT_EQ(bind_converter(), 1);
    write_backup(kOldSettings);

    restore_worker(dev_);

    EXPECT_EQ(g_restoreState.load(), RestoreSent);
    EXPECT_EQ(ui_.boxes.load(), 0);
    EXPECT_EQ(device_file("tarvel.conf"),
              "# defaults\r\n"
              "SYS_Name=home-gw\r\n"
              "SYS_Password=s3cr=t\r\n"
              "PPP_Name=\r\n"
              "PPP_Password=pw\r\n"
              "Version=1.60.10.0.70\r\n"
              "\r\n"
              "LAN_IP=10.1.1.2\r\n"
              "Wireless_SSID=myssid\r\n"
              "eth_connected=0\r\n"
              "NewFeature=on\r\n");
}

// The whole round: the backup is taken from the device before the upgrade,
// the device comes back with its new defaults, the restore carries the
// settings over.
TEST_F(RestoreNet, BackupThenRestore)
{
    NETNS_REQUIRED();
    ASSERT_TRUE(write_file(device_path("tarvel.conf"), kOldSettings, 0666));
    g_transferMode = Octet;
    ASSERT_EQ(save_settings_backup(dev_), 0);
    EXPECT_EQ(read_file(g_backupPath), kOldSettings);
    EXPECT_EQ(mode_of(g_backupPath), 0600);

    ASSERT_TRUE(write_file(device_path("tarvel.conf"), "LAN_IP=192.168.0.1\r\nMode=0\r\n", 0666));
    restore_worker(dev_);

    EXPECT_EQ(g_restoreState.load(), RestoreSent);
    EXPECT_EQ(device_file("tarvel.conf"), "LAN_IP=10.1.1.2\r\nMode=0\r\n");
    EXPECT_EQ(ui_.boxes.load(), 0);
}

// A device whose new file is empty, or holds none of the saved keys: the
// restore would carry nothing. Nothing is sent, the backup stays for
// another try, and the restore ends as failed (exit 3 in the dialogs).
TEST_F(RestoreNet, NothingCarriedKeepsTheBackup)
{
    NETNS_REQUIRED();
    for (const std::string& device : {std::string(), std::string("NewFeature=on\r\n")}) {
        SCOPED_TRACE(device.empty() ? "empty" : "no saved key");
        ASSERT_TRUE(write_file(device_path("tarvel.conf"), device, 0666));
        write_backup(kOldSettings);
        g_restoreState = RestorePending;

        restore_worker(dev_);

        EXPECT_EQ(g_restoreState.load(), RestoreFailed);
        EXPECT_EQ(read_file(g_backupPath), kOldSettings);
        EXPECT_EQ(device_file("tarvel.conf"), device);
        EXPECT_FALSE(exists("tarvel.conf"));
        EXPECT_FALSE(exists("router82.cfg"));
        EXPECT_EQ(ui_.boxes.load(), 0);
    }
}

}  // namespace
