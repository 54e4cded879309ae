// A whole ServerPath run of the real upgrade program against the simulated
// device in a namespace of the test's own, with imgserv beside upgrade.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>

#include "common/unique_fd.h"
#include "tests/support/netns.h"
#include "tests/tui/upgrade_run.h"

namespace {

using namespace upgrade_run;

// The package, and the simulated device of the server family in a
// namespace of its own.
class ServerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        NETNS_REQUIRED();
        dev = std::make_unique<DeviceNetns>();
        ASSERT_TRUE(dev->ok());
        ASSERT_EQ(mkdir(package.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(device.c_str(), 0755), 0);
        const std::string source = PACKAGE_DIR;
        for (const std::string name :
             {"upgrade.ini", "ver.dat", "tftplock.key", "tftpupd2.ini", "convert.ini"})
            ASSERT_TRUE(write_file(package + "/" + name, read_file(source + "/" + name)));
    }
    void start_device()
    {
        const pid_t sim =
            dev->spawn({"python3", std::string(BIN_DIR) + "/devsim", "--family", "server", "--dir",
                        device, "--reboot-time", "5", "--flash-time", "1"},
                       work.file("devsim.log"));
        ASSERT_TRUE(sim > 0 && wait_for_port(sim, 17, 69, 10000))
            << read_file(work.file("devsim.log"));
    }

    std::unique_ptr<DeviceNetns> dev;  // made once the test knows it runs in its own namespace
    TempDir work;
    const std::string package = work.file("package"), device = work.file("device");
};

// The ServerPath against the simulated device: netreach finds it, the PC
// sends its files, imgserv (the stand-in beside upgrade) serves the images
// the device fetches after save-to-flash and reports its progress, and after
// the reboot wait the saved settings go back into the new firmware.
TEST_F(ServerRun, ServerPathWithImgservAndRestore)
{
    // Images large enough for the bar to pass through several percentages
    // before imgserv takes over.
    ASSERT_TRUE(write_file(package + "/kernel.img", random_bytes(1024 * 1024, 10)));
    const std::string rootfs = random_bytes(512 * 1024, 11);
    ASSERT_TRUE(write_file(package + "/rootfs.img", rootfs));
    start_device();

    UpgradeRun run(package, work.file("state"), {});
    ASSERT_TRUE(run.started());
    run.answer("\n\n\n\n");  // caution box, address, box 108, box 107
    run.end_input();
    ASSERT_TRUE(run.wait_for("status: Please wait for the device to reboot ...\n", 120s))
        << run.output();
    ASSERT_TRUE(run.wait_for("status: Upgrade completed, please exit this program.\n", 200s))
        << run.output() << read_file(work.file("devsim.log"));
    EXPECT_EQ(run.wait_exit(10s), 0) << run.output();
    EXPECT_EQ(read_file(device + "/fetched/rootfs.img"), rootfs);
    const std::string flash = read_file(device + "/flash.conf");
    EXPECT_NE(flash.find("PPP_Password=ppp-secret"), std::string::npos) << flash;
    EXPECT_NE(flash.find("Version=1.60.10.0.68"), std::string::npos) << flash;
    EXPECT_NE(run.output().find("[upgrade] Upgrade utility has detected your firmware version."),
              std::string::npos);
}

// imgserv ends at once (its interpreter cannot start: the environment that
// it inherits names no Python home): the run ends with the failure's
// message, not in a wait at "Rearranging flash memory", although the script
// runner has quieted errors by then.
TEST_F(ServerRun, ImgservEndingEarlyEndsTheRun)
{
    ASSERT_TRUE(write_file(package + "/kernel.img", random_bytes(64 * 1024, 12)));
    ASSERT_TRUE(write_file(package + "/rootfs.img", random_bytes(64 * 1024, 13)));
    start_device();

    UpgradeRun run(package, work.file("state"), {}, {"PYTHONHOME=" + work.file("no-python")});
    ASSERT_TRUE(run.started());
    // A reader gone from a pipe must not end it without its clean-ups.
    ASSERT_TRUE(run.wait_for("[upgrade] ", 30s)) << run.output();
    const std::string status = read_file("/proc/" + std::to_string(run.pid()) + "/status");
    const size_t ignored = status.find("SigIgn:\t");
    ASSERT_NE(ignored, std::string::npos) << status;
    EXPECT_NE(std::stoull(status.substr(ignored + 8, 16), nullptr, 16) & (1ull << (SIGPIPE - 1)),
              0u)
        << status;
    run.answer("\n\n\n\n\n");  // caution box, address, box 108, box 107, the failure's box
    run.end_input();
    EXPECT_EQ(run.wait_exit(120s), 1) << run.output();
    EXPECT_NE(run.output().find("Failure to run tftpd."), std::string::npos) << run.output();
}

}  // namespace
