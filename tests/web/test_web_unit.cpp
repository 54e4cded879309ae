// Pieces of the web access that need no network: Base64, the reply
// classifier, the request text, the model table and the backup account.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/fake_device.h"
#include "tests/support/netns.h"
#include "upgrade/core/shared.h"
#include "upgrade/web/base64.h"
#include "upgrade/web/board.h"
#include "upgrade/web/http_client.h"

namespace {

// Encodes into a buffer with exactly the encoded length plus one byte for the NUL, so each call
// also checks that a tight fit is accepted: "foobar" gives 8 characters in 9 bytes.
std::string encode(const std::string& in)
{
    std::vector<char> out(base64_encoded_length(in.size()) + 1, 'x');
    const int n = base64_encode(in.data(), in.size(), out.data(), out.size());
    EXPECT_EQ(n, static_cast<int>(base64_encoded_length(in.size())));
    // After a failure the buffer may hold no terminator, so it is not read as a string.
    return n < 0 ? "<fail>" : std::string(out.data());
}

TEST(Base64, RfcVectors)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(encode(in), out) << in;
}

TEST(Base64, WholeAlphabetAndBinary)
{
    // The bits of FB FF BF split into the six-bit groups 62, 63, 62, 63, the last two characters
    // of the alphabet.
    EXPECT_EQ(encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
    // The explicit length is needed; built from the bare literal, the string would end at the
    // first NUL and be empty.
    EXPECT_EQ(encode(std::string("\0\0\0", 3)), "AAAA");
    EXPECT_EQ(encode("admin:secret"), "YWUkaM59x0YpbvG0");
    EXPECT_EQ(encode(":"), "Og==");
}

TEST(Base64, RefusesShortBufferWithoutWriting)
{
    char out[8];
    // The fill makes a write by the refused call visible in out[0].
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(base64_encode("foobar", 6, out, 8), -1);  // 8 characters need 9 bytes
    EXPECT_EQ(out[0], 'x');
    char fits[9];
    EXPECT_EQ(base64_encode("foobar", 6, fits, sizeof fits), 8);
    EXPECT_STREQ(fits, "Zm9vYmFy");
}

// One row of the classifier table. board_id is compared only when state is HttpBoardId; in other
// rows its 0 is a filler.
struct ReplyCase {
    const char* name;
    std::string reply;
    int32_t state;
    int32_t board_id;
};

TEST(ClassifyReply, Table)
{
    // Digits are read as hexadecimal, at most eight, up to the first character that is not a hex
    // digit: "141" is 321, "34g3" stops at 0x34, and "0x141" stops at the x and leaves 0.
    // HttpWaiting means that BoardID was seen but no value word after it yet, so more of the reply
    // may still settle it. The row with a NUL passes its length, 20, because the literal alone
    // would end after the x.
    const ReplyCase cases[] = {
        {"padded id", "<input name=\"BoardID\" VALUE=\"00000141\">", HttpBoardId, 321},
        {"short id", "BoardID VALUE=\"141\"", HttpBoardId, 321},
        {"0x prefix reads as zero", "BoardID VALUE=\"0x141\"", HttpBoardId, 0},
        {"all ones", "BoardID VALUE=\"FFFFFFFF\"", HttpBoardId, -1},
        {"lower-case hex", "BoardID VALUE=\"0000ffff\"", HttpBoardId, 0xffff},
        {"only eight characters", "BoardID VALUE=\"123456789\"", HttpBoardId, 0x12345678},
        {"digits end at a non-hex", "BoardID VALUE=\"34g3\"", HttpBoardId, 0x34},
        {"no digits", "BoardID VALUE=\"zz\"", HttpBoardId, 0},
        {"lower-case word", "BoardID value=\"83\"", HttpBoardId, 131},
        {"VALUE preferred over value", "BoardID value=\"1\" VALUE=\"2\"", HttpBoardId, 2},
        {"quote run counts as one", "BoardID VALUE=\"\"343\"", HttpBoardId, 0x343},
        {"unterminated quote", "BoardID VALUE=\"343", HttpBoardId, 0x343},
        {"board id wins over Unauthorized", "401 Unauthorized BoardID VALUE=\"42\"", HttpBoardId,
         0x42},
        {"words after NUL still count", std::string("x\0BoardID VALUE=\"42\"", 20), HttpBoardId,
         0x42},
        {"no value word waits", "BoardID only", HttpWaiting, 0},
        {"value word before BoardID", "VALUE=\"42\" BoardID", HttpWaiting, 0},
        {"no quote after VALUE", "BoardID VALUE=42", HttpOtherReply, 0},
        {"only quotes after VALUE", "BoardID VALUE=\"\"", HttpOtherReply, 0},
        {"unauthorized", "HTTP/1.0 401 Unauthorized\r\n\r\n", HttpUnauthorized, 0},
        {"authentication failed", "<p>Authentication failed</p>", HttpUnauthorized, 0},
        {"case-sensitive unauthorized", "401 unauthorized", HttpOtherReply, 0},
        {"case-sensitive board word", "boardid VALUE=\"42\"", HttpOtherReply, 0},
        {"empty", "", HttpOtherReply, 0},
        {"plain page", "HTTP/1.0 200 OK\r\n\r\n<html></html>", HttpOtherReply, 0},
    };
    for (const ReplyCase& c : cases) {
        const ReplyVerdict v = classify_reply(c.reply);
        EXPECT_EQ(v.state, c.state) << c.name;
        if (c.state == HttpBoardId) {
            EXPECT_EQ(v.board_id, c.board_id) << c.name;
        }
    }
}

TEST(BuildRequest, ExactBytes)
{
    char out[1024];
    // An empty account leaves out the whole Authorization line instead of sending an empty one.
    ASSERT_GT(build_http_request("/board.html", "", out, sizeof out), 0);
    EXPECT_STREQ(out, "GET /board.html HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n\r\n");
    ASSERT_GT(build_http_request("/x?a=&b=", "admin:secret", out, sizeof out), 0);
    EXPECT_STREQ(out,
                 "GET /x?a=&b= HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n"
                 "Authorization: Basic YWUkaM59x0YpbvG0\r\n\r\n");
}

TEST(BuildRequest, TooSmallLeavesNoSecretBehind)
{
    // Room for the encoded account but not for the blank line after it.
    char out[92];
    // Zeroed so that the search below, which covers the full array, reads defined bytes.
    std::memset(out, 0, sizeof out);
    // The request line and User-Agent take 53 bytes, "Authorization: Basic " 21 and the encoded
    // account 16, which makes 90 of 92. The closing line ends and the NUL need 5 more, so the call
    // fails after the account would already have fitted.
    EXPECT_EQ(build_http_request("/board.html", "admin:secret", out, sizeof out), -1);
    // Searches by size, not as a C string: with out[0] set to NUL, a C string would look empty
    // even if the encoded account were still behind it.
    EXPECT_EQ(std::string(out, sizeof out).find("YWRt"), std::string::npos);
    EXPECT_EQ(out[0], '\0');
}

TEST(ModelTable, Lookups)
{
    // Ids are decimal here but hexadecimal on the board page: 66 is 0x42, 131 is 0x83, 835 is
    // 0x343. Both 0, the result of a value without digits, and -1 count as ALDER.
    const std::pair<int32_t, const char*> cases[] = {
        {0, "ALDER"},    {-1, "ALDER"},    {66, "ALDER"},        {131, "BIRCH"}, {129, "CEDAR"},
        {257, "CEDAR"},  {321, "DOGWOOD"}, {771, "DOGWOOD(AP)"}, {385, "ELM"},   {642, "FIR"},
        {528, "GINKGO"}, {833, "HAZEL-1"}, {835, "HAZEL"},
    };
    for (const auto& [id, type] : cases) {
        ASSERT_NE(product_type_for_board(id), nullptr) << id;
        EXPECT_STREQ(product_type_for_board(id), type) << id;
    }
    // Several of these sit right beside known ids (65 by 66, 836 by 835, -2 by -1), so a lookup
    // that took the nearest entry or fell back to a default would fail.
    for (int32_t unknown : {1, 2, 65, 836, 0x7fffffff, -2})
        EXPECT_EQ(product_type_for_board(unknown), nullptr) << unknown;
}

// load_backup_credentials() takes only the device and finds the file through the global
// g_backupPath. The fixture points that at its own directory and empties it afterwards, so later
// tests do not inherit the path.
class BackupCredentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        copy_text(g_backupPath, kBackupPathSize, dir_.file("router80.cfg").c_str());
    }
    void TearDown() override { g_backupPath[0] = '\0'; }
    // Writes the backup, sets the account held before, loads, and returns the account as
    // "name:password". The earlier account must be set before the load, since some cases check
    // that it survives.
    std::string run(const std::string& backup, const char* before)
    {
        EXPECT_TRUE(write_file(dir_.file("router80.cfg"), backup, 0600));
        dev_.set_account(before);
        load_backup_credentials(dev_);
        return dev_.credentials();
    }
    TempDir dir_;
    FakeDevice dev_;
};

TEST_F(BackupCredentials, Table)
{
    // Both are longer than the 63 characters kept of a name or password, and their different
    // letters show which part was cut where.
    const std::string n70(70, 'n'), p80(80, 'p');
    // Reading ends at the first SYS_Password line, even an empty one, so a name after it is
    // ignored. An empty SYS_Name does not replace an earlier one. The name admin with no password
    // leaves the account as it was, while any other outcome overwrites it, even with a bare ":".
    // In the last row "X=" and 1021 letters fill 1023 characters, so the next read starts at
    // SYS_Name and takes it for a line of its own.
    struct Case {
        const char* name;
        std::string backup;
        const char* before;
        std::string after;
    } cases[] = {
        {"admin without password keeps", "SYS_Name=admin\nSYS_Password=\n", "", ""},
        {"admin without password keeps earlier", "SYS_Name=admin\nSYS_Password=\n", "admin:typed",
         "admin:typed"},
        {"other name without password", "SYS_Name=root\nSYS_Password=\n", "admin:typed", "root:"},
        {"both", "LAN_IP=192.168.0.1\nSYS_Name=root\nSYS_Password=pw\nmac=x\n", "", "root:pw"},
        {"CR LF line ends", "SYS_Name=root\r\nSYS_Password=pw\r\n", "", "root:pw"},
        {"password only", "SYS_Password=pw\n", "", ":pw"},
        {"neither", "LAN_IP=192.168.0.1\n\n", "admin:typed", ":"},
        {"empty file", "", "admin:typed", ":"},
        {"password before name", "SYS_Password=pw\nSYS_Name=root\n", "", ":pw"},
        {"first password line ends reading", "SYS_Password=\nSYS_Password=pw\n", "", ":"},
        {"last named name wins", "SYS_Name=a\nSYS_Name=\nSYS_Name=b\nSYS_Name=\nSYS_Password=p\n",
         "", "b:p"},
        {"equals sign belongs to the value", "SYS_Name==x\nSYS_Password=y\n", "", "=x:y"},
        {"value ends at a blank", "SYS_Name=ro ot\nSYS_Password=p w\n", "", "ro:p"},
        {"blanks before the value", "SYS_Name=   root\nSYS_Password=\t\n", "", "root:\t"},
        {"no value at end of file", "SYS_Name=root\nSYS_Password", "", "root:"},
        {"keys match exactly", "SYS_Name2=x\nsys_name=y\nSYS_Name=z\nSYS_Password=p\n", "", "z:p"},
        {"long values are cut", "SYS_Name=" + n70 + "\nSYS_Password=" + p80 + "\n", "",
         n70.substr(0, 63) + ":" + p80.substr(0, 63)},
        {"line longer than the buffer reads as two lines",
         "X=" + std::string(1021, 'a') + "SYS_Name=cut\nSYS_Password=p\n", "", "cut:p"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.backup, c.before), c.after) << c.name;
}

// An absent file differs from an empty one: the empty file in the table resets the account to ":",
// while here the earlier account stays.
TEST_F(BackupCredentials, MissingBackupChangesNothing)
{
    copy_text(g_backupPath, kBackupPathSize, dir_.file("absent.cfg").c_str());
    dev_.set_account("admin:typed");
    load_backup_credentials(dev_);
    EXPECT_STREQ(dev_.credentials(), "admin:typed");
}

TEST(HttpGetClient, TooLongFailsAtOnceWithoutSocket)
{
    HttpGetClient client;
    // The slash and 256 letters make 257 characters. The host is short, so the URL alone causes
    // the refusal.
    client.get("127.0.0.1", ("/" + std::string(256, 'a')).c_str());
    EXPECT_EQ(client.state(), HttpFailed);
    EXPECT_STREQ(client.buffer(), "Host or URL string is too long.");
    EXPECT_TRUE(client.wait(30000));
    EXPECT_EQ(client.state(), HttpFailed);  // a failure is not turned into a time-out
    // The same client is used again after a failure, this time with an overlong host and a short
    // URL, so each of the two limits is checked by itself.
    client.get(("h" + std::string(256, 'a')).c_str(), "/");
    EXPECT_EQ(client.state(), HttpFailed);
    EXPECT_STREQ(client.buffer(), "Host or URL string is too long.");
    // The refusal comes before any receiver is started, so there is none left to wait for or stop.
    EXPECT_FALSE(client.request()->receiver_running());
}

}  // namespace
