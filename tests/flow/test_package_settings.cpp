// "upgrade.ini": the separator rules, stp never going backwards, a missing
// key fatal; and the typed-address check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/flow_fixture.h"
#include "upgrade/flow/ip_text.h"
#include "upgrade/flow/package_settings.h"

namespace {

// Five bare keys: they count as seen but set nothing, so a line put after them is tested against
// untouched defaults.
constexpr char kAllKeysBare[] = "lim\nrte\nstp\nput\ntou\n";

PackageSettings read_text(const std::string& text, int32_t* seen = nullptr)
{
    // Start from the defaults, because slots without a value in the text must still show what was
    // there before.
    PackageSettings s = kDefaultPackageSettings;
    // fmemopen reads from the string's own buffer, so text must outlive f; it does, as f is closed
    // before the return. The const_cast only satisfies the void* parameter, since mode "r" does
    // not write.
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    const int32_t keys = read_package_settings(f, s);
    std::fclose(f);
    if (seen)
        *seen = keys;
    return s;
}

TEST(PackageSettings, KeysWithoutValuesKeepTheDefaults)
{
    int32_t seen = 0;
    const PackageSettings s = read_text(kAllKeysBare, &seen);
    // 31 is 1 + 2 + 4 + 8 + 16, five set bits for the five keys in the text: a key counts even
    // without a value.
    EXPECT_EQ(seen, 31);
    const PackageSettings& d = kDefaultPackageSettings;
    EXPECT_TRUE(std::equal(s.lim, s.lim + 8, d.lim));
    EXPECT_TRUE(std::equal(s.rte, s.rte + 6, d.rte));
    EXPECT_TRUE(std::equal(s.stp, s.stp + 6, d.stp));
    EXPECT_EQ(s.put, d.put);
    EXPECT_EQ(s.tou, d.tou);
}

// Holds a line and the complete settings expected after it, not just the changed slots, so a line
// that spills into another key's values fails as well.
struct SettingsCase {
    const char* line;
    int32_t lim[8];
    int32_t stp[6];
    double rte[6];
    int32_t put, tou;
};

TEST(PackageSettings, LinesAsTheyHaveAlwaysBeenRead)
{
    // These literals must equal kDefaultPackageSettings, from which read_text starts; a changed
    // default has to be changed here too.
    const SettingsCase d{"",
                         {1, 0, 1, 49, 27, 0, 0, 0},
                         {25, 65, 115, 140, 173, 198},
                         {4.0, 2.5, 2.0, 4.0, 3.0, 4.0},
                         18,
                         60000};
    auto with = [&d](const char* line, auto change) {
        SettingsCase c = d;
        c.line = line;
        change(c);
        return c;
    };
    const SettingsCase cases[] = {
        with("lim=2.0.3",
             [](SettingsCase& c) {
                 c.lim[0] = 2;
                 c.lim[1] = 0;
                 c.lim[2] = 3;
             }),
        with("lim 2.0.3",
             [](SettingsCase& c) {
                 c.lim[0] = 2;
                 c.lim[1] = 0;
                 c.lim[2] = 3;
             }),
        with("lim= 2.0.3",
             [](SettingsCase& c) {
                 c.lim[0] = 2;
                 c.lim[1] = 0;
                 c.lim[2] = 3;
             }),
        // A lone "=" after a blank is the first value, and reads as 0.
        with("lim = 2.0.3",
             [](SettingsCase& c) {
                 c.lim[0] = 0;
                 c.lim[1] = 2;
                 c.lim[2] = 0;
                 // The 0 from the lone "=" pushes the rest one slot on: 2, 0 and 3 land in slots 1
                 // to 3, and the default 49 is overwritten.
                 c.lim[3] = 3;
             }),
        with("  =lim=1.2.3.4.5.6.7.8.9.10",
             [](SettingsCase& c) {
                 // Ten values for eight slots: 9 and 10 are dropped.
                 for (int i = 0; i < 8; ++i)
                     c.lim[i] = i + 1;
             }),
        with("lim=-3.+4.x7",
             [](SettingsCase& c) {
                 c.lim[0] = -3;
                 c.lim[1] = 4;
                 c.lim[2] = 0;
             }),
        with("stp=25,20,65,70",
             [](SettingsCase& c) {
                 c.stp[0] = 25;
                 // 20 is below the 25 before it, so it is dropped without using up a slot: 65 goes
                 // to slot 1 and 70 to slot 2, while slots 3 to 5 keep 140, 173 and 198.
                 c.stp[1] = 65;
                 c.stp[2] = 70;
             }),
        with("stp=30", [](SettingsCase& c) { c.stp[0] = 30; }),
        with("stp=300,1,2,400,500,600,700,800",
             [](SettingsCase& c) {
                 c.stp[0] = 300;
                 c.stp[1] = 400;
                 c.stp[2] = 500;
                 c.stp[3] = 600;
                 c.stp[4] = 700;
                 c.stp[5] = 800;
             }),
        with("rte=1,2,3,4,5,6,7,8",
             [](SettingsCase& c) {
                 for (int i = 0; i < 6; ++i)
                     c.rte[i] = i + 1.0;
             }),
        with("rte=1.5e1 -2 inf 0x10 nan",
             [](SettingsCase& c) {
                 c.rte[0] = 15.0;
                 c.rte[1] = -2.0;
                 // An exponent and a minus sign are accepted, but inf, 0x10 and nan each read as
                 // 0. Slot 5 gets no value and keeps 4.0.
                 c.rte[2] = 0.0;
                 c.rte[3] = 0.0;
                 c.rte[4] = 0.0;
             }),
        with("tou=0", [](SettingsCase&) {}),
        with("put=abc", [](SettingsCase&) {}),
        with("put=7 9", [](SettingsCase& c) { c.put = 7; }),
        with("tou 120000", [](SettingsCase& c) { c.tou = 120000; }),
        with("LIM=9.9.9", [](SettingsCase&) {}),
        with("# lim=9.9.9", [](SettingsCase&) {}),
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.line);
        const PackageSettings s = read_text(std::string(kAllKeysBare) + c.line + "\r\n");
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(s.lim[i], c.lim[i]) << "lim " << i;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(s.stp[i], c.stp[i]) << "stp " << i;
            EXPECT_DOUBLE_EQ(s.rte[i], c.rte[i]) << "rte " << i;
        }
        // put and tou take one value, and one that reads as 0 leaves the default: tou=0 stays
        // 60000, put=abc stays 18, and put=7 9 gives 7.
        EXPECT_EQ(s.put, c.put);
        EXPECT_EQ(s.tou, c.tou);
    }
}

TEST(PackageSettings, KeyWrittenTwiceStartsAgainFromSlotZero)
{
    const PackageSettings s = read_text("stp=10,20,30\nstp=5\nlim=3.3.3.3\nlim=4\n");
    // The rising rule holds within one line: 5 is accepted although the line before set 10. Slots
    // the second line does not reach keep the first line's values.
    EXPECT_EQ(s.stp[0], 5);
    EXPECT_EQ(s.stp[1], 20);
    EXPECT_EQ(s.lim[0], 4);
    EXPECT_EQ(s.lim[1], 3);
}

TEST(PackageSettings, LongLineIsReadInPartsOf511)
{
    // The tail after 511 characters is a line of its own: here a key.
    const std::string line = "lim=5" + std::string(506, ' ') + "stp=1,2\n";
    // 5 characters and 506 blanks make exactly 511. One blank fewer would leave the s in the first
    // part and no stp key in the second.
    const PackageSettings s = read_text(line);
    EXPECT_EQ(s.lim[0], 5);
    EXPECT_EQ(s.stp[0], 1);
    EXPECT_EQ(s.stp[1], 2);
}

using LoadSettings = FlowTest;

TEST_F(LoadSettings, MissingFileGivesZeroAndChangesNothing)
{
    EXPECT_EQ(load_package_settings(), 0);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(LoadSettings, OnlyARegularFileIsRead)
{
    // A FIFO would block the start for ever; a directory is no file either.
    ASSERT_EQ(mkfifo("upgrade.ini", 0600), 0);
    EXPECT_EQ(load_package_settings(), 0);
    // The FIFO has to go first, since mkdir fails on a name that is taken.
    ASSERT_EQ(unlink("upgrade.ini"), 0);
    ASSERT_EQ(mkdir("upgrade.ini", 0700), 0);
    EXPECT_EQ(load_package_settings(), 0);
    ASSERT_EQ(rmdir("upgrade.ini"), 0);
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(LoadSettings, MissingKeyIsFatalAndTheRestIsStillRead)
{
    for (const char* text :
         {"", "rte\nstp\nput\ntou\n", "LIM\nrte\nstp\nput\ntou\n", "# nothing\n"}) {
        SCOPED_TRACE(text);
        fatal_reset_for_test();
        g_flowExits.clear();
        ui_.boxes.clear();
        ASSERT_TRUE(write_file("upgrade.ini", text));
        // The result is 1 although a key is missing: the file was read, and the failure shows as
        // one box and exit code 1, which g_flowExits records while the call returns.
        EXPECT_EQ(load_package_settings(), 1);
        ASSERT_EQ(ui_.boxes.size(), 1u);
        EXPECT_EQ(ui_.boxes[0], "Error: invalid file content (upgrade.ini)!");
        EXPECT_EQ(g_flowExits, std::vector<int>{1});
    }
    ASSERT_TRUE(write_file("upgrade.ini", "lim=1.0.2\r\nrte\r\nstp\r\nput=3\r\ntou\r\n"));
    fatal_reset_for_test();
    ui_.boxes.clear();
    EXPECT_EQ(load_package_settings(), 1);
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(g_packageSettings.lim[2], 2);
    EXPECT_EQ(g_packageSettings.put, 3);
}

TEST(CheckIpText, EveryResultCode)
{
    // Rows sit on both sides of the limits: 256 gives 0 in the last or third part, while 257 gives
    // -7 in the last and -4 in the third.
    const struct {
        const char* text;
        int32_t result;
    } cases[] = {
        {"192.168.0.1", 0},
        {"192.168.0.256", 0},
        {"192.168.0.257", -7},
        {"192.168.256.1", 0},
        {"192.168.257.1", -4},
        {"192.168.1.0", 0},
        {"10.0.0.0", 0},
        {"1.2.3.4", 0},
        {"1.2.3.4.5", 0},
        {"1.2.3.4.5.6", -5},
        {"1.2.3", -1},
        {"10.0.0", -1},
        {"1..2.3.4", -9},
        {"192.168.0.", -6},
        {"abcdefg", -6},
        {"1234.1.1.1", -1},
        {"a.1.1.1", -2},
        {"1a.2.3.4", 0},
        {"1.2.3.-1", 0},
        {"1.2.3.x", -8},
        {"1.2.3.4567", -7},
        {" 192.168.0.1", -1},
        {"", -1},
        {".1.2.3.4", -9},
        {"1.2.34567", -6},
        {"1.2.3.99999999999999999999", -7},
    };
    EXPECT_EQ(check_ip_text(nullptr), -1);
    for (const auto& c : cases)
        EXPECT_EQ(check_ip_text(c.text), c.result) << "\"" << c.text << "\"";
}

}  // namespace
