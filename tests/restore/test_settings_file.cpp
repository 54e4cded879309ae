/*
 * Checks how settings lines are read, split into key and value, and written, down to the single
 * byte. Reading and splitting are driven by tables: read_all wraps each byte string in a memory
 * stream and collects lines until the reader reports the end, while the split cases go straight to
 * split_settings_line. The writer fills a memory stream whose bytes are compared after it is
 * closed. Reading turns CR LF into LF and writing turns LF into CR LF, so the two tests cover
 * opposite directions.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "upgrade/restore/settings_file.h"

namespace {

std::vector<std::string> read_all(const std::string& bytes)
{
    std::vector<std::string> lines;
    // fmemopen wants a non-const buffer, but a stream opened with "rb" only reads it. CRs pass
    // through the stream unchanged, so any conversion seen in the results is the reader's.
    std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    if (!f)
        return lines;
    std::string line;
    while (read_settings_line(f, line))
        lines.push_back(line);
    std::fclose(f);
    return lines;
}

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};

// The limit counts characters after CR LF has become LF: 1021 a's, a b, CR and LF are 1024 bytes
// but 1023 characters, and so one piece.
TEST(SettingsFile, ReadsTextModeLinesInPiecesOf1023)
{
    const std::string a1021(1021, 'a');
    const std::string a1022(1022, 'a');
    const std::string a1023(1023, 'a');
    const ReadCase cases[] = {
        {"lf", "a=1\nb=2\n", {"a=1\n", "b=2\n"}},
        {"crlf becomes lf", "a=1\r\nb=2\r\n", {"a=1\n", "b=2\n"}},
        {"lone cr stays", "a\rb\n", {"a\rb\n"}},
        {"cr at end of file stays", "a\r", {"a\r"}},
        {"cr cr lf", "a\r\r\n", {"a\r\n"}},
        {"last line without end", "a=1\nb", {"a=1\n", "b"}},
        {"blank lines", "\n\r\n", {"\n", "\n"}},
        {"1022 characters and lf: one line", a1022 + "\n", {a1022 + "\n"}},
        {"1022 characters and crlf: one line", a1022 + "\r\n", {a1022 + "\n"}},
        {"1023 characters and lf: the lf alone follows", a1023 + "\n", {a1023, "\n"}},
        {"1024 characters", a1023 + "b\n", {a1023, "b\n"}},
        {"cr lf across the piece end", a1021 + "b\r\nc\n", {a1021 + "b\n", "c\n"}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_all(c.bytes), c.lines) << c.name;
}

struct SplitCase {
    std::string line;
    bool hasKey;
    std::string key;
    bool hasEquals;
    bool hasValue;
    std::string value;
};

// Leading equals signs are skipped and the key runs to the next one: "==a=b\n" gives a and b.
// Without a later equals sign the LF stays in the key. A value begins after any CR or LF and ends
// before the next, so "a=\rb\n" gives b.
TEST(SettingsFile, SplitsKeyAndValue)
{
    const SplitCase cases[] = {
        {"LAN_IP=192.168.0.1\n", true, "LAN_IP", true, true, "192.168.0.1"},
        {"a==b\n", true, "a", true, true, "=b"},
        {"a=b=c\n", true, "a", true, true, "b=c"},
        {"==a=b\n", true, "a", true, true, "b"},
        {"PPP_Name=\n", true, "PPP_Name", true, false, ""},
        {"PPP_Name=", true, "PPP_Name", true, false, ""},
        {"PPP_Name=   \n", true, "PPP_Name", true, true, "   "},
        {"LAN_IP =x\n", true, "LAN_IP ", true, true, "x"},
        {" LAN_IP=x\n", true, " LAN_IP", true, true, "x"},
        {"word\n", true, "word\n", false, false, ""},
        {"word", true, "word", false, false, ""},
        {"\n", true, "\n", false, false, ""},
        {"=word\n", true, "word\n", false, false, ""},
        {"===\n", true, "\n", false, false, ""},
        {"===", false, "", false, false, ""},
        {"a=\rb\n", true, "a", true, true, "b"},
        {"a=b\rc\n", true, "a", true, true, "b"},
        {"a=\r\n", true, "a", true, false, ""},
        {"a=\t\n", true, "a", true, true, "\t"},
    };
    for (const auto& c : cases) {
        SettingsLine s;
        bool hasKey = split_settings_line(c.line, s);
        EXPECT_EQ(hasKey, c.hasKey) << c.line;
        // Without a key only the return value counts; the other fields are not compared.
        if (!hasKey)
            continue;
        EXPECT_EQ(std::string(s.key), c.key) << c.line;
        EXPECT_EQ(s.hasEquals, c.hasEquals) << c.line;
        EXPECT_EQ(s.hasValue, c.hasValue) << c.line;
        EXPECT_EQ(std::string(s.value), c.value) << c.line;
    }
}

TEST(SettingsFile, WritesCrLfLineEnds)
{
    char* buf = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&buf, &size);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(write_settings_text(f, "a=1\n"));
    EXPECT_TRUE(write_settings_text(f, "\n"));
    EXPECT_TRUE(write_settings_text(f, "b\r"));
    // Closing brings buf and size up to date, so it must come before the comparison. The buffer
    // then belongs to the test, which frees it.
    std::fclose(f);
    EXPECT_EQ(std::string(buf, size), "a=1\r\n\r\nb\r");
    free(buf);
}

}  // namespace
