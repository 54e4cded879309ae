// The version lines, the path choice and the version check against a
// recording device.
#include <gtest/gtest.h>

#include "tests/support/flow_fixture.h"
#include "upgrade/flow/version_check.h"
#include "upgrade/tftp/transfer.h"

namespace {

// A line gives a version text, up to eight numbers and an optional product type after a dash.
TEST(VersionLine, TokensAndNumbers)
{
    const VersionLine a = parse_version_line("1.60.10.0.30b-ALDER");
    EXPECT_EQ(a.versionText, "1.60.10.0.30b");
    EXPECT_TRUE(a.hasProductType);
    EXPECT_EQ(a.productType, "ALDER");
    // The fifth field "30b" counts as 30 though the text keeps its letter, and the three fields
    // that are not there are 0.
    const int32_t want[8] = {1, 60, 10, 0, 30, 0, 0, 0};
    EXPECT_TRUE(std::equal(want, want + 8, a.numbers));

    // Blanks and a dash in front are skipped. The product type runs to the next blank, so it keeps
    // its own dash and "extra" is dropped. Of the nine numbers the ninth is left out, and index 7
    // holds 8.
    const VersionLine b = parse_version_line("  -1.2.3.4.5.6.7.8.9 HAZEL-1 extra");
    EXPECT_EQ(b.versionText, "1.2.3.4.5.6.7.8.9");
    EXPECT_EQ(b.productType, "HAZEL-1");
    EXPECT_EQ(b.numbers[7], 8);

    const VersionLine c = parse_version_line("1.0.1.49.26");
    EXPECT_FALSE(c.hasProductType);
    EXPECT_EQ(c.numbers[3], 49);

    // Separators alone give no version, no product type and eight zeros rather than an error.
    const VersionLine d = parse_version_line(" - \r");
    EXPECT_TRUE(d.versionText.empty());
    EXPECT_FALSE(d.hasProductType);
    for (int32_t n : d.numbers)
        EXPECT_EQ(n, 0);
}

TEST(PathChoice, Rules)
{
    // A device below this limit takes LegacyPath, one equal to it does not: 1.0.1.49.26 is below,
    // 1.0.1.49.27 is not. The first number that differs decides, so 1.0.1.48.99 is below as well.
    // A step from 1.0.1 to 1.0.10 gives ServerPath although that device is under the limit too.
    const int32_t lim[8] = {1, 0, 1, 49, 27, 0, 0, 0};
    const struct {
        const char* device;
        const char* package;
        UpgradePath path;
    } cases[] = {
        {"1.60.10.0.30-ALDER", "1.60.10.0.68-ALDER", UpgradePath::DirectPath},
        {"1.0.1.49.26", "1.0.1.50.0-ALDER", UpgradePath::LegacyPath},
        {"1.0.1.49.27", "1.0.1.50.0-ALDER", UpgradePath::DirectPath},
        {"1.0.1.48.99", "1.0.1.50.0", UpgradePath::LegacyPath},
        {"1.0.0.99.99", "1.0.1.50.0", UpgradePath::LegacyPath},
        {"1.0.2.0.0", "1.0.1.50.0", UpgradePath::DirectPath},
        {"1.0.3.0.0", "1.0.10.0.0", UpgradePath::ServerPath},
        {"1.0.1.0.0", "1.0.10.0.0", UpgradePath::ServerPath},
        {"1.0.12.0.0", "1.0.12.0.0", UpgradePath::DirectPath},
        {"1.0.9.0.0", "1.0.9.0.0", UpgradePath::DirectPath},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            choose_upgrade_path(parse_version_line(c.device), parse_version_line(c.package), lim),
            c.path)
            << c.device << " / " << c.package;
}

class VersionCheck : public FlowTest {
protected:
    void package(const char* line) { ASSERT_TRUE(write_file("ver.dat", line)); }
    int32_t check()
    {
        // Boxes are cleared for each call, so a test sees those of its last check. The log of ops_
        // is not cleared and adds up over calls.
        ui_.boxes.clear();
        return check_firmware_version(ops_, device_);
    }
};

TEST_F(VersionCheck, ExchangeOrderAndChosenPath)
{
    package("1.60.10.0.68-ALDER\n");
    // Starts in the other mode, so the Octet found afterwards must have been set by the check.
    g_transferMode = Netascii;
    EXPECT_EQ(check(), kCheckChosen);
    EXPECT_EQ(g_upgradePath.load(), UpgradePath::DirectPath);
    EXPECT_EQ(g_transferMode.load(), Octet);
    // The key goes out before the version is fetched. The whole log is compared, which also shows
    // that no board was asked for.
    EXPECT_EQ(ops_.log,
              (std::vector<std::string>{"put tftplock.key tftplock.key", "get ver.dat ver"}));
    // The timer must be started once and stopped again by the time the check returns.
    EXPECT_EQ(host_.starts(VersionTimer), 1);
    EXPECT_FALSE(host_.running(VersionTimer));
    EXPECT_EQ(g_versionCheckActive.load(), 0);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(VersionCheck, ServerPathTellsAnEarlierServerToQuit)
{
    package("1.0.10.0.0-ALDER\n");
    // The third number goes from 3 to 10, the step that the path rules answer with ServerPath.
    device_.deviceVersion = "1.0.3.0.0-ALDER\n";
    EXPECT_EQ(check(), kCheckChosen);
    EXPECT_EQ(ops_.count("shutdown-notice"), 1);
    EXPECT_EQ(g_upgradePath.load(), UpgradePath::ServerPath);
}

TEST_F(VersionCheck, DeviceVersionMissingOrEmpty)
{
    package("1.60.10.0.68-ALDER\n");
    // A file that does not come and one that comes empty give the same result, without a box; the
    // caller gets a code of its own for it, apart from kCheckStopped.
    device_.serveVersion = false;
    EXPECT_EQ(check(), kCheckNoVersion);
    device_.serveVersion = true;
    device_.deviceVersion = "";
    EXPECT_EQ(check(), kCheckNoVersion);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(g_upgradePath.load(), UpgradePath::DirectPath);
}

TEST_F(VersionCheck, FailuresEndTheProgram)
{
    // In the fifth row the device names no type, so its board ALDER is held against the package's
    // BIRCH. In the last the package names none, and the second numbers 60 and 61 differ.
    const struct {
        const char* device;
        const char* package;  // nullptr: no "ver.dat" in the package
        const char* board;
        const char* text;
    } cases[] = {
        {"1.60.10.0.30\n", "1.60.10.0.68-ALDER\n", nullptr,
         "The hardware id of your device is unknown or not supported by this program."},
        {"1.60.10.0.30-ALDER\n", nullptr, "ALDER",
         "ver.dat not found in the upgrade program package!"},
        {"1.60.10.0.30-ALDER\n", "", "ALDER", "ver.dat is empty!"},
        {"1.60.10.0.30-ALDER\n", "1.60.10.0.68-BIRCH\n", "ALDER",
         "Product type mismatched: the firmware is not for your device!"},
        {"1.60.10.0.30\n", "1.60.10.0.68-BIRCH\n", "ALDER",
         "Product type mismatched: the firmware is not for your device!"},
        {"1.60.10.0.30-ALDER\n", "1.61.10.0.68\n", "ALDER",
         "Product type mismatched: the firmware is not for your device!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case has to end the run by itself, so the fatal state and the recorded exits of the
        // case before are cleared.
        fatal_reset_for_test();
        g_flowExits.clear();
        // Without this the row with nullptr would find the file of the row before. An empty string
        // still writes a file, which keeps "not found" and "is empty" apart.
        unlink("ver.dat");
        if (c.package)
            package(c.package);
        device_.deviceVersion = c.device;
        device_.board = c.board;
        EXPECT_EQ(check(), kCheckStopped);
        ASSERT_EQ(ui_.boxes.size(), 1u);
        EXPECT_EQ(ui_.boxes[0], c.text);
        EXPECT_EQ(g_flowExits, std::vector<int>{1});
    }
}

TEST_F(VersionCheck, BoardAskedOnlyWithoutProductTypeAndHardwareCodeZeroPasses)
{
    package("1.61.10.0.68\n");
    // The second number is 0 here, and it passes against the package's 61, where 60 against 61 was
    // refused above.
    device_.deviceVersion = "1.0.10.0.30\n";
    device_.board = "DOGWOOD";
    EXPECT_EQ(check(), kCheckChosen);
    EXPECT_EQ(g_upgradePath.load(), UpgradePath::DirectPath);
    EXPECT_EQ(ops_.count("identify-board"), 1);
    // The count runs over the whole log, so the request of the first check must go before zero can
    // be expected.
    ops_.log.clear();
    device_.deviceVersion = "1.0.10.0.30-ALDER\n";
    EXPECT_EQ(check(), kCheckChosen);
    EXPECT_EQ(g_upgradePath.load(), UpgradePath::DirectPath);
    EXPECT_EQ(ops_.count("identify-board"), 0);
}

}  // namespace
