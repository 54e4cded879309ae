// Whole runs of the real upgrade program in its terminal front end, answers
// on standard input, against real servers in a device namespace that the test
// makes: in.tftpd (TFTP), lighttpd (web) and the kernel's ICMP echo.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/netns.h"
#include "tests/tui/upgrade_run.h"

namespace {

using namespace upgrade_run;

// The device: in.tftpd serving srv/, lighttpd logging every request.
class Device {
public:
    Device()
    {
        if (!dev_.ok())
            return;
        mkdir(web_.file("www").c_str(), 0755);
        // The save-to-flash page answers 200, as a device's does.
        write_file(web_.file("www/savetoflash_hide.html"), "<html>saved</html>\n");
        write_file(web_.file("lighttpd.conf"), "server.document-root = \"" + web_.file("www") +
                                                   "\"\n"
                                                   "server.port = 80\n"
                                                   "server.bind = \"" +
                                                   std::string(DeviceNetns::kDeviceIp) +
                                                   "\"\n"
                                                   "server.errorlog = \"" +
                                                   web_.file("error.log") +
                                                   "\"\n"
                                                   "server.modules = (\"mod_accesslog\")\n"
                                                   "accesslog.filename = \"" +
                                                   web_.file("access.log") + "\"\n");
        tftpd_ = dev_.spawn(
            {"in.tftpd", "-L", "-4", "-c", "-p", "-u", "root", "-U", "022", "-s", srv_.path()});
        web_pid_ = dev_.spawn({"lighttpd", "-D", "-f", web_.file("lighttpd.conf")});
        ok_ = tftpd_ > 0 && wait_for_port(tftpd_, 17, 69, 5000) && web_pid_ > 0 &&
              wait_for_port(web_pid_, 6, 80, 5000);
    }
    bool ok() const { return ok_; }
    DeviceNetns& netns() { return dev_; }
    std::string file(const std::string& name) const { return srv_.file(name); }
    // The web requests since the last clear().
    std::string requests() const { return read_file(web_.file("access.log")).substr(seen_); }
    // Empties the TFTP directory and forgets the requests so far.
    void clear()
    {
        if (DIR* d = opendir(srv_.path().c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    unlink(srv_.file(e->d_name).c_str());
            closedir(d);
        }
        seen_ = read_file(web_.file("access.log")).size();
    }
    pid_t tftpd() const { return tftpd_; }

private:
    DeviceNetns dev_;
    TempDir srv_, web_;
    pid_t tftpd_ = -1, web_pid_ = -1;
    bool ok_ = false;
    std::size_t seen_ = 0;
};

constexpr char kSettings[] =
    "lim=1.0.1.49.27\nrte=4.0,2.5,2.0,4.0,3.0,4.0\nstp=25,65,115,140,173,198\nput=18\ntou=60000\n";

// One device for all tests: in.tftpd's per-transfer processes outlive a
// stopped server for a few seconds and keep a deleted namespace's veth, with
// the same addresses, alive meanwhile. Each test starts with an empty TFTP
// directory.
class UpgradeRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (in_private_netns())
            device_ = new Device;
    }
    static void TearDownTestSuite()
    {
        delete device_;
        device_ = nullptr;
    }
    void SetUp() override
    {
        NETNS_REQUIRED();
        ASSERT_TRUE(device_ && device_->ok());
        device_->clear();
        mkdir(package_.c_str(), 0755);
        put("upgrade.ini", kSettings);
        put("tftplock.key", "lanflash lock\n");
        put("ver.dat", "1.60.10.0.68-ALDER\n");
    }
    void put(const std::string& name, const std::string& bytes)
    {
        ASSERT_TRUE(write_file(package_ + "/" + name, bytes));
    }
    std::string state_file(const std::string& name) const
    {
        return work_.file("state") + "/" + name;
    }
    // The run's log: the one upgrade-*.log of the state directory.
    std::string log_text() const
    {
        std::string text;
        if (DIR* d = opendir(work_.file("state").c_str())) {
            while (const dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.starts_with("upgrade-") && name.ends_with(".log"))
                    text += read_file(state_file(name));
            }
            closedir(d);
        }
        return text;
    }
    bool wait_for_log(const std::string& line, int count, std::chrono::seconds limit) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::string text = log_text();
            int seen = 0;
            for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
                ++seen;
            if (seen >= count)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(100ms);
        }
    }

    TempDir work_;
    std::string package_ = work_.file("package");
    static inline Device* device_ = nullptr;
};

// The echo probe's lines go only into the run's log: the terminal keeps to
// the statuses and the boxes.
TEST_F(UpgradeRunTest, DirectPathToSystemUp)
{
    const std::string image = random_bytes(300 * 1024, 7);
    put("kernel.img", image);
    put("tftpupd1.ini", "binary\nput tftplock.key tftplock.key\nput kernel.img kernel.img\n");
    ASSERT_TRUE(write_file(device_->file("ver.dat"), "1.60.10.0.30-ALDER\n"));

    UpgradeRun run(package_, work_.file("state"), {"--terminal"});
    ASSERT_TRUE(run.started());
    run.answer("\n192.168.0.1\n\n");  // caution box, address, box 105
    run.end_input();                  // Exit, once it is enabled
    ASSERT_TRUE(
        run.wait_for("status: Transfer completed, rearranging flash, please wait... \n", 30s))
        << run.output();
    EXPECT_EQ(read_file(device_->file("kernel.img")), image);
    // The device reboots: answers, goes silent, answers again.
    ASSERT_TRUE(wait_for_log("tftp: Reply from", 4, 20s)) << log_text();
    ASSERT_TRUE(device_->netns().sysctl("net.ipv4.icmp_echo_ignore_all", "1"));
    ASSERT_TRUE(run.wait_for("status: System is rebooting, please wait ... \n", 20s))
        << run.output();
    std::this_thread::sleep_for(11s);  // two more silent waits of the probe
    // It comes back with the package's firmware.
    ASSERT_TRUE(write_file(device_->file("ver.dat"), "1.60.10.0.68-ALDER\n"));
    ASSERT_TRUE(device_->netns().sysctl("net.ipv4.icmp_echo_ignore_all", "0"));
    ASSERT_TRUE(run.wait_for("status: System is up, please exit this program.\n", 20s))
        << run.output();
    EXPECT_EQ(run.wait_exit(10s), 0) << run.output();
    const std::string out = run.output();
    EXPECT_NE(out.find("[upgrade] Caution!"), std::string::npos);
    EXPECT_NE(out.find("status: Firmware information retrieved.\n"), std::string::npos);
    EXPECT_NE(out.find("status: Preparing data, please wait...\n"), std::string::npos);
    for (const char* chatter : {"Reply from", "Pinging", "TimeOut", "bytes in"})
        EXPECT_EQ(out.find(chatter), std::string::npos) << chatter << "\n" << out;
    // The log has them all, and what the person saw.
    const std::string log = log_text();
    for (const char* line :
         {"tftp: Pinging 192.168.0.1", "tftp: TimeOut", "tftp: Sent ", "box: Caution!",
          "status: device 1.60.10.0.30 \u2192 package 1.60.10.0.68",
          "versions: after the upgrade the device runs 1.60.10.0.68", "answer: ok",
          "status: System is up", "end: exit status 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// The LegacyPath as a person meets it: backup, images, the converter's yes,
// the save-to-flash request, the reboot wait (82.5 s of ticks), the merged
// settings sent back and stored. The phases before the image phase are
// shortened by the package's own settings.
TEST_F(UpgradeRunTest, LegacyPathCarriesTheSettings)
{
    const std::string image = random_bytes(20 * 1024 * 1024, 9);
    put("upgrade.ini", "lim=1.0.1.49.27\nrte\nstp=0,0,0,0,0,0\nput\ntou\n");
    put("ver.dat", "1.0.1.50.0-ALDER\n");
    put("convert.ini", "* 1.0.1.49.26 1.0.1.49.26 1.0.1.50.0 1.0.1.50.0\n");
    put("kernel.img", image);
    // The image phase comes on the second tick at the earliest: the script
    // must still send then, so it sends the image four times.
    std::string script = "binary\nput tftplock.key tftplock.key\n";
    for (int i = 0; i < 4; ++i)
        script += "put kernel.img kernel.img\n";
    put("tftpupdt.ini", script);
    ASSERT_TRUE(write_file(device_->file("ver.dat"), "1.0.1.49.26-ALDER\n"));
    const std::string before =
        "SYS_Name=root\r\nSYS_Password=pw\r\nWLAN_SSID=home\r\nVersion=1.0.1.49.26\r\n";
    ASSERT_TRUE(write_file(device_->file("tarvel.conf"), before));

    UpgradeRun run(package_, work_.file("state"), {});
    ASSERT_TRUE(run.started());
    run.answer("\n\n\n");  // caution box, address, box 106
    run.end_input();
    ASSERT_TRUE(run.wait_for("status: Connecting to the device, please wait ...\n", 30s))
        << run.output();
    EXPECT_EQ(read_file(state_file("router80.cfg")), before);
    // The new firmware comes with its own defaults.
    ASSERT_TRUE(write_file(device_->file("ver.dat"), "1.0.1.50.0-ALDER\n"));
    ASSERT_TRUE(write_file(device_->file("tarvel.conf"),
                           "SYS_Name=admin\r\nSYS_Password=admin\r\nWLAN_SSID=default\r\n"
                           "Version=1.0.1.50.0\r\nNewKey=1\r\n"));
    ASSERT_TRUE(run.wait_for("status: Preparing to restore settings, system will reboot...\n", 60s))
        << run.output();
    EXPECT_EQ(read_file(device_->file("kernel.img")), image);
    ASSERT_TRUE(run.wait_for("status: Restoring previous settings ...\n", 100s)) << run.output();
    ASSERT_TRUE(run.wait_for("status: Upgrade completed, please exit this program.\n", 150s))
        << run.output();
    EXPECT_EQ(run.wait_exit(10s), 0) << run.output();
    EXPECT_EQ(
        read_file(device_->file("tarvel.conf")),
        "SYS_Name=root\r\nSYS_Password=pw\r\nWLAN_SSID=home\r\nVersion=1.0.1.50.0\r\nNewKey=1\r\n");
    const std::string requests = device_->requests();
    const std::string save = "GET /savetoflash_hide.html?QuEnByLaR=&SaVePrOf=";
    const auto first = requests.find(save);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(requests.find(save, first + 1), std::string::npos);
    EXPECT_FALSE(exists(state_file("router80.cfg")));
}

TEST_F(UpgradeRunTest, ExitInTheMiddleOfATransferSendsNothingMore)
{
    put("kernel.img", random_bytes(40 * 1024 * 1024, 8));
    put("tftpupd1.ini", "binary\nput kernel.img kernel.img\n");
    ASSERT_TRUE(write_file(device_->file("ver.dat"), "1.60.10.0.30-ALDER\n"));

    UpgradeRun run(package_, work_.file("state"), {});
    ASSERT_TRUE(run.started());
    run.answer("\n\n\n");
    ASSERT_TRUE(run.wait_for("status: Updating Image   ", 30s)) << run.output();
    kill(run.pid(), SIGINT);
    ASSERT_TRUE(run.wait_for("Do you really want to abort?", 10s)) << run.output();
    run.answer("yes\n");
    EXPECT_EQ(run.wait_exit(10s), 2) << run.output();
    const long received = udp_in_datagrams(device_->tftpd());
    const long size = file_size(device_->file("kernel.img"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(udp_in_datagrams(device_->tftpd()), received);
    EXPECT_LT(size, 40L * 1024 * 1024);
}

TEST_F(UpgradeRunTest, RestoreFromASavedBackup)
{
    ASSERT_EQ(mkdir(work_.file("state").c_str(), 0700), 0);
    ASSERT_TRUE(
        write_file(state_file("router80.cfg"), "SYS_Name=root\nPPP_Name=alice\nModel=Y\n", 0600));
    ASSERT_TRUE(
        write_file(device_->file("tarvel.conf"), "SYS_Name=admin\r\nPPP_Name=none\r\nModel=X\r\n"));

    UpgradeRun run(package_, work_.file("state"), {"-restore"});
    ASSERT_TRUE(run.started());
    run.answer("\n\n");  // the Attention box, Start
    run.end_input();
    ASSERT_TRUE(run.wait_for("status: System is up, please exit this program.\n", 120s))
        << run.output();
    EXPECT_EQ(run.wait_exit(10s), 0) << run.output();
    EXPECT_EQ(read_file(device_->file("tarvel.conf")),
              "SYS_Name=root\r\nPPP_Name=alice\r\nModel=X\r\n");
    EXPECT_NE(device_->requests().find("GET /savetoflash_hide.html?QuEnByLaR=&SaVePrOf="),
              std::string::npos);
    EXPECT_FALSE(exists(state_file("router80.cfg")));
    EXPECT_NE(run.output().find("[Restore setting] Attention: "), std::string::npos);
}

TEST_F(UpgradeRunTest, SecondInstanceIsRefused)
{
    UpgradeRun first(package_, work_.file("state"), {});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(first.wait_for("[upgrade] Caution!", 10s));
    UpgradeRun second(package_, work_.file("state"), {"-restore"});
    second.end_input();
    EXPECT_EQ(second.wait_exit(10s), 5);
    EXPECT_NE(
        second.output().find("Another instance of this application is already running, exiting..."),
        std::string::npos);
    first.end_input();
    EXPECT_EQ(first.wait_exit(10s), 2);
}

}  // namespace
