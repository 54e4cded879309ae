// Pass 1 (what a backup carries) and pass 2 (the merged file) over in-memory
// files, as a table of backup / new configuration / expected bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "upgrade/restore/merge.h"

namespace {

// Stands in for the library's filter: refuses what it refuses, records what
// it was asked.
struct FilterCall {
    std::string key;
    // Keeps a null value apart from an empty one, since both are stored as "" in value.
    bool hasValue;
    std::string value;
};
// Grows with every filtered merge, so a test that reads it has to clear it first.
std::vector<FilterCall> g_filterCalls;

// Zero refuses the key and non-zero lets it be carried. The key is taken to be non-null; the value
// may be null.
int32_t recording_filter(const char* key, const char* value)
{
    g_filterCalls.push_back({key, value != nullptr, value ? value : ""});
    const std::string k = key;
    return (k == "Version" || k == "eth_connected") ? 0 : 1;
}

// The stream reads straight from the caller's string, which must therefore outlive it and stay
// unchanged until fclose. That is why the string comes in by reference and merge() holds its own
// copies.
std::FILE* input(std::string& bytes)
{
    // fmemopen refuses a zero-sized buffer.
    if (bytes.empty())
        return std::fopen("/dev/null", "rb");
    return fmemopen(bytes.data(), bytes.size(), "rb");
}

// Runs both passes as the real merge would: the backup fills saved, then the new configuration is
// rewritten with those values. A null filter selects the built-in key list.
std::string merge(std::string backup, std::string newConfig, KeyFilterFn filter)
{
    SavedSettings saved;
    std::FILE* b = input(backup);
    collect_saved_settings(b, filter, saved);
    std::fclose(b);

    char* buf = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buf, &size);
    std::FILE* n = input(newConfig);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ(write_merged_settings(n, saved, out), 0);
    std::fclose(n);
    // open_memstream sets buf and size reliably only on a flush or close, so this has to come
    // before merged is built. The buffer outlives the stream and is freed by hand.
    std::fclose(out);
    std::string merged(buf, size);
    std::free(buf);
    return merged;
}

struct MergeCase {
    const char* name;
    std::string backup;
    std::string newConfig;
    std::string merged;
};

TEST(MergePasses, BuiltInKeyList)
{
    // Both lengths are chosen to fill one read of 1023 characters: "SYS_Name=" is 9 and 1014 more
    // make 1023, so the LAN_IP text behind it is read as a line of its own. Likewise "K=" and 1021
    // characters leave just the line feed for the next read, which comes out as a blank line.
    const std::string a1014(1014, 'a');
    const std::string v1021(1021, 'v');
    // Past any leading '=', a line splits at the next one, so SYS_Password=p=w== saves the value
    // p=w== whole. The new file decides which keys appear and in what order; the backup only
    // supplies values.
    const MergeCase cases[] = {
        {"trailing blanks of a saved value are stripped", "WAN_IP=10.0.0.2  \n",
         "WAN_IP=0.0.0.0\nOther=1\n", "WAN_IP=10.0.0.2\r\nOther=1\r\n"},
        {"trailing tab and CR LF", "WAN_IP=10.0.0.2\t\r\n", "WAN_IP=0.0.0.0\r\n",
         "WAN_IP=10.0.0.2\r\n"},
        {"a key outside the list is not carried", "Other=9\n", "Other=1\n", "Other=1\r\n"},
        {"no value: not carried", "PPP_Name=\n", "PPP_Name=isp\n", "PPP_Name=isp\r\n"},
        {"blanks only: carried as empty", "PPP_Name=   \n", "PPP_Name=isp\n", "PPP_Name=\r\n"},
        {"mac belongs to the list", "mac=00:11:22:33:44:55\n", "mac=00:00:00:00:00:00\n",
         "mac=00:11:22:33:44:55\r\n"},
        {"the later of two occurrences wins", "LAN_IP=10.0.0.1\nLAN_IP=10.0.0.2\n",
         "LAN_IP=192.168.0.1\n", "LAN_IP=10.0.0.2\r\n"},
        {"keys only in the backup are not added", "SYS_Name=old\nLAN_IP=10.0.0.1\n",
         "LAN_IP=192.168.0.1\nMode=1\n", "LAN_IP=10.0.0.1\r\nMode=1\r\n"},
        {"the new file's order is kept", "Vpi=8\nVci=35\n", "Vci=0\nX=1\nVpi=0\n",
         "Vci=35\r\nX=1\r\nVpi=8\r\n"},
        {"'=' inside values", "SYS_Password=p=w==\n", "SYS_Password=admin\nx=b=c\ny==z\n",
         "SYS_Password=p=w==\r\nx=b=c\r\ny==z\r\n"},
        {"keys keep their blanks", "LAN_IP =10.0.0.1\n", "LAN_IP=192.168.0.1\nLAN_IP =x\n",
         "LAN_IP=192.168.0.1\r\nLAN_IP =x\r\n"},
        {"keys are case-sensitive", "lan_ip=10.0.0.1\n", "LAN_IP=192.168.0.1\n",
         "LAN_IP=192.168.0.1\r\n"},
        {"blank lines and lines without '=' of the backup are ignored", "\n\nLAN_IP\nMode=2\n",
         "Mode=1\nLAN_IP=a\n", "Mode=2\r\nLAN_IP=a\r\n"},
        {"lines without '=' and blank lines are written back as they were", "LAN_IP=10.0.0.1\n",
         "#header\n\nLAN_IP=192.168.0.1\n\r\nlast", "#header\r\n\r\nLAN_IP=10.0.0.1\r\n\r\nlast"},
        {"a line of '=' and a line end is kept, one without a line end dropped", "",
         "===\nMode=1\n===", "===\r\nMode=1\r\n"},
        {"a line with a key but no value stays so", "", "DHCP_Server=\nMode=\r\n",
         "DHCP_Server=\r\nMode=\r\n"},
        {"leading '=' of a key are dropped", "LAN_IP=10.0.0.1\n", "==LAN_IP=192.168.0.1\n",
         "LAN_IP=10.0.0.1\r\n"},
        {"a value ends at a lone CR", "", "X=a\rb\n", "X=a\r\n"},
        {"CR LF files in, CR LF out", "LAN_IP=10.0.0.1\r\n", "LAN_IP=a\r\nX=y\r\n",
         "LAN_IP=10.0.0.1\r\nX=y\r\n"},
        {"a backup line of 1024 characters is read as two lines",
         "SYS_Name=" + a1014 + "LAN_IP=10.9.9.9\n", "SYS_Name=x\nLAN_IP=a\n",
         "SYS_Name=" + a1014 + "\r\nLAN_IP=10.9.9.9\r\n"},
        {"a new line of 1023 characters is written as a line and a blank line", "",
         "K=" + v1021 + "\nMode=1\n", "K=" + v1021 + "\r\n\r\nMode=1\r\n"},
        {"empty new file", "LAN_IP=10.0.0.1\n", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge(c.backup, c.newConfig, nullptr), c.merged) << c.name;
}

TEST(MergePasses, BoundFilter)
{
    const MergeCase cases[] = {
        {"no value: carried as empty", "PPP_Name=\n", "PPP_Name=isp\n", "PPP_Name=\r\n"},
        {"any key the filter accepts", "Other=9\nLAN_IP=10.0.0.1  \n",
         "Other=1\nLAN_IP=192.168.0.1\n", "Other=9\r\nLAN_IP=10.0.0.1\r\n"},
        {"keys with Version are never carried",
         "Version=9\nFirmwareVersion=9\nVersion2=9\nversion=9\n",
         "Version=1\nFirmwareVersion=1\nVersion2=1\nversion=1\n",
         "Version=1\r\nFirmwareVersion=1\r\nVersion2=1\r\nversion=9\r\n"},
        {"keys the filter refuses", "eth_connected=1\n", "eth_connected=0\n",
         "eth_connected=0\r\n"},
        {"a line without '=' in the new file stays, whatever was saved", "word=x\n",
         "word\nword=y\n", "word\r\nword=x\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(merge(c.backup, c.newConfig, recording_filter), c.merged) << c.name;
}

TEST(MergePasses, FilterSeesKeysWithoutVersionAndNullForNoValue)
{
    g_filterCalls.clear();
    // The new configuration is empty because only the calls made while reading the backup matter
    // here.
    merge("Version=1\nversion=2\nPPP_Name=\nMode= 3 \nword\nFirmwareVersion=4\n", "",
          recording_filter);
    // Six backup lines less Version and FirmwareVersion leave four calls, in file order. The
    // assertion is fatal because the indexing below relies on that count.
    ASSERT_EQ(g_filterCalls.size(), 4u);
    EXPECT_EQ(g_filterCalls[0].key, "version");
    EXPECT_EQ(g_filterCalls[0].value, "2");
    EXPECT_EQ(g_filterCalls[1].key, "PPP_Name");
    EXPECT_FALSE(g_filterCalls[1].hasValue);
    EXPECT_EQ(g_filterCalls[2].key, "Mode");
    EXPECT_EQ(g_filterCalls[2].value, " 3");  // stripped at the end only
    // Without a '=' the whole line counts as the key, line feed included, and the value is null.
    EXPECT_EQ(g_filterCalls[3].key, "word\n");
    EXPECT_FALSE(g_filterCalls[3].hasValue);
}

TEST(MergePasses, WriteErrorIsReported)
{
    std::string config = "Mode=1\n";
    std::FILE* n = input(config);
    // On Linux, every write to /dev/full fails with "no space left on device".
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    // With a buffer, these few bytes could sit in memory and the error appear only at a later
    // flush or close; unbuffered, the write itself fails.
    std::setvbuf(full, nullptr, _IONBF, 0);
    // Nothing is saved, yet the Mode line still has to be written back, and that is enough to meet
    // the error.
    EXPECT_EQ(write_merged_settings(n, SavedSettings{}, full), -1);
    std::fclose(full);
    std::fclose(n);
}

}  // namespace
