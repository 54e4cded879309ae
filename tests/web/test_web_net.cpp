// The HTTP client and the board identification against peers in the test's
// private network namespace: lighttpd in the device namespace for what a user
// meets, and the failures that need a network of their own.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "tests/support/fake_device.h"
#include "tests/support/netns.h"
#include "tests/support/seams.h"
#include "tests/web/web_test_support.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/web/board.h"
#include "upgrade/web/http_client.h"

namespace {

using namespace webtest;

// g_boardId is shared by the whole process, so it is cleared on both sides of a test; otherwise a
// board found by one test could pass for the result of the next.
class WebNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_boardId = 0;
        dev_.set_address(DeviceNetns::kDeviceIp);
    }
    void TearDown() override { g_boardId = 0; }
    FakeDevice dev_;
};

TEST_F(WebNet, UnknownHostName)
{
    NETNS_REQUIRED();
    HttpGetClient client;
    // Only this namespace's resolver is asked, and it has nowhere to ask.
    client.get("no-such-device.invalid", "/board.html");
    // The state is read straight after get() with no wait between, so the failed lookup has to be
    // reported before get() returns.
    EXPECT_EQ(client.state(), HttpFailed);
    EXPECT_STREQ(client.buffer(), "Host was not found.");
    // Waiting on a request that has already failed returns true and leaves the failure state in
    // place.
    EXPECT_TRUE(client.wait(30000));
    EXPECT_EQ(client.state(), HttpFailed);
}

// A device address where nothing answers (no neighbour ever resolves): the
// connect is bounded and get() returns.
TEST_F(WebNet, ConnectThatNeverCompletesIsBounded)
{
    NETNS_REQUIRED();
    DeviceNetns dev;
    ASSERT_TRUE(dev.ok());
    HttpGetClient client;
    // Has to come before get(), because the connect runs inside that call.
    client.set_connect_limit(200);
    client.get("192.168.0.2", "/board.html");
    EXPECT_EQ(client.state(), HttpFailed);
    EXPECT_STREQ(client.buffer(), "Could not connect to server");
}

// lighttpd serving the board page in the device namespace, optionally behind
// Basic authorization for the account admin:secret.
class Lighttpd {
public:
    Lighttpd(DeviceNetns& dev, bool protect) : dev_(dev)
    {
        // The directory comes first because set_board() writes into it, and the files must be in
        // place before lighttpd starts and reads its configuration.
        mkdir(dir_.file("www").c_str(), 0755);
        write_file(dir_.file("users"), "admin:secret\n", 0600);
        std::string conf = "server.document-root = \"" + dir_.file("www") + "\"\n" +
                           "server.port = 80\n"
                           "server.bind = \"" +
                           DeviceNetns::kDeviceIp +
                           "\"\n"
                           "server.errorlog = \"" +
                           dir_.file("error.log") +
                           "\"\n"
                           "mimetype.assign = (\".html\" => \"text/html\")\n";
        if (protect)
            conf +=
                "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                "auth.backend = \"plain\"\n"
                "auth.backend.plain.userfile = \"" +
                dir_.file("users") +
                "\"\n"
                "auth.require = (\"/board.html\" => (\"method\" => \"basic\", "
                "\"realm\" => \"device\", \"require\" => \"valid-user\"))\n";
        write_file(dir_.file("lighttpd.conf"), conf);
        set_board("00000141");
        // -D keeps lighttpd in the foreground, so pid_ stays the server's own process and the
        // destructor can stop it.
        pid_ = dev_.spawn({"lighttpd", "-D", "-f", dir_.file("lighttpd.conf")});
        ok_ = pid_ > 0 && wait_for_port(pid_, 6, 80, kPeerMs);
    }
    // The body runs before dir_ is destroyed, so the server is stopped while its files still
    // exist. dev_ is a reference: declare the DeviceNetns before the Lighttpd that uses it.
    ~Lighttpd()
    {
        if (pid_ > 0)
            dev_.stop(pid_);
    }
    bool ok() const { return ok_; }
    // Rewrites the page under the running server, so one server can go through a whole table of
    // ids.
    void set_board(const std::string& value)
    {
        write_file(dir_.file("www/board.html"),
                   "<html><body><input type=\"hidden\" name=\"BoardID\" VALUE=\"" + value +
                       "\"></body></html>\n");
    }

private:
    DeviceNetns& dev_;
    TempDir dir_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

class IdentifyBoard : public WebNet {
protected:
    void SetUp() override
    {
        WebNet::SetUp();
        seams_.ui(ui_).exit_hook(record_exit);
        // The exit counters are globals that outlive the fixture, so they start afresh for each
        // test.
        g_exitCount = 0;
        g_exitStatus = -1;
    }
    void TearDown() override
    {
        // The seams point at ui_, a member of this fixture, so they are put back before it goes
        // away.
        seams_.restore();
        WebNet::TearDown();
    }
    ScriptedUi ui_;
    TestSeams seams_;
};

TEST_F(IdentifyBoard, BoardPageGivesProductType)
{
    NETNS_REQUIRED();
    DeviceNetns dev;
    ASSERT_TRUE(dev.ok());
    Lighttpd server(dev, false);
    ASSERT_TRUE(server.ok());
    // The page holds hexadecimal: 00000141 is 321, which the model table maps to DOGWOOD, and
    // FFFFFFFF becomes -1, which maps to ALDER. 00000001 is a readable id without a model, hence
    // nullptr.
    const std::pair<const char*, const char*> cases[] = {
        {"00000141", "DOGWOOD"}, {"00000083", "BIRCH"}, {"00000042", "ALDER"},
        {"00000343", "HAZEL"},   {"FFFFFFFF", "ALDER"}, {"00000001", nullptr},
    };
    for (const auto& [value, type] : cases) {
        server.set_board(value);
        const char* got = identify_board(dev_);
        if (type) {
            EXPECT_STREQ(got, type) << value;
        } else {
            EXPECT_EQ(got, nullptr) << value;
        }
    }
    EXPECT_EQ(ui_.prompts.load(), 0);
}

TEST_F(IdentifyBoard, DeviceWithoutWebServerIsAlder)
{
    NETNS_REQUIRED();
    DeviceNetns dev;
    ASSERT_TRUE(dev.ok());
    // Starts from a valid id that would give DOGWOOD, so the -1 below proves that identify_board()
    // replaced the old value.
    g_boardId = 321;
    EXPECT_STREQ(identify_board(dev_), "ALDER");
    EXPECT_EQ(g_boardId.load(), -1);
}

TEST_F(IdentifyBoard, PasswordPromptUntilTheServerAccepts)
{
    NETNS_REQUIRED();
    DeviceNetns dev;
    ASSERT_TRUE(dev.ok());
    Lighttpd server(dev, true);
    ASSERT_TRUE(server.ok());

    // A plain request without an account shows first that the server really refuses, so the
    // prompts below have a cause.
    HttpGetClient probe;
    probe.get(DeviceNetns::kDeviceIp, "/board.html");
    ASSERT_TRUE(eventually([&] { return probe.wait(30000); }));
    EXPECT_EQ(probe.state(), HttpUnauthorized);

    // One refused and one accepted password make exactly two prompts. A third would run past the
    // list, where ScriptedUi answers false.
    ui_.answers = {{true, "wrong"}, {true, "secret"}};
    EXPECT_STREQ(identify_board(dev_), "DOGWOOD");
    EXPECT_EQ(ui_.prompts.load(), 2);
    EXPECT_STREQ(dev_.credentials(), "admin:secret");
    EXPECT_EQ(g_exitCount.load(), 0);
}

}  // namespace
