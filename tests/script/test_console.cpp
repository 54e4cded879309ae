// What the console program adds around the transfers, on the scripted
// datagram layer and the virtual clock: the limit on the server's silence,
// the count of transfers that did not happen, and no partial file after a
// failed get.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/tftp/engine_fixture.h"
#include "tools/console_transfers.h"
#include "upgrade/core/ui.h"
#include "upgrade/tftp/script.h"

using namespace tftptest;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

namespace {

std::vector<int> g_exits;
// The console's exit without its end: removes the partial file and records.
void discard_and_record(int status)
{
    console_discard_partial();
    g_exits.push_back(status);
}

constexpr char kGivenUp[] =
    "No answer from the TFTP server for 15 seconds: the transfer is given up.";

class Console : public TftpFixture {
protected:
    void SetUp() override
    {
        TftpFixture::SetUp();
        script_reset_for_test();
        console_reset_for_test();
        console_.set_address(host());
        g_exits.clear();
        set_exit_hook(discard_and_record);
    }
    void TearDown() override
    {
        set_datagram_io(nullptr);
        script_reset_for_test();
        console_reset_for_test();
        TftpFixture::TearDown();
    }
    // The scripted network seen through the silence limit.
    void limit_silence(uint32_t ms)
    {
        limit_ = std::make_unique<SilenceLimit>(net_, ms, net_.stopper());
        set_datagram_io(limit_.get());
    }
    bool exists(const std::string& name) const
    {
        struct stat st {};
        return lstat(local(name).c_str(), &st) == 0;
    }
    std::string get(const char* remote, const std::string& name)
    {
        CaptureStdout();
        console_.get_file(remote, local(name).c_str());
        return GetCapturedStdout();
    }

    std::unique_ptr<SilenceLimit> limit_;
    ConsoleDevice console_;
};

// The request of a get is never sent again, so a server that never answers
// would keep the console waiting for ever.
TEST_F(Console, SilentServerIsGivenUpAfterTheLimit)
{
    limit_silence(15000);
    net_.timeouts(400);
    get("ver", "ver");
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{kGivenUp});
    EXPECT_EQ(net_.recvs, 150);  // 150 receive time-outs of 100 ms
    EXPECT_EQ(g_exits, std::vector<int>{1});
    EXPECT_FALSE(net_.ran_dry);
    EXPECT_FALSE(exists("ver"));
    EXPECT_EQ(console_failed_transfers(), 1);
}

TEST_F(Console, EveryDatagramOfTheServerRestartsTheLimit)
{
    limit_silence(15000);
    net_.timeouts(149);
    net_.reply(data(1, std::string(512, 'a')));
    net_.timeouts(20);
    net_.reply("stray", kTid, kOtherIp);  // another host keeps nothing alive
    net_.timeouts(129);
    net_.reply(data(2, "bc"));
    EXPECT_EQ(get("ver", "ver"), "Received 514 bytes\n");
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(read_file(local("ver")), std::string(512, 'a') + "bc");
    EXPECT_EQ(console_failed_transfers(), 0);

    // Counted from the last datagram of the server, the stray not included.
    net_.reply(data(1, std::string(512, 'a')));
    net_.timeouts(20);
    net_.reply("stray", kTid, kOtherIp);
    net_.timeouts(200);
    get("ver", "ver2");
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{kGivenUp});
    EXPECT_FALSE(exists("ver2"));
}

TEST_F(Console, NoLimitWaitsAsLongAsTheClientDoes)
{
    limit_silence(0);
    net_.timeouts(2000);
    get("ver", "ver");
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_TRUE(net_.ran_dry);  // only the end of the script stopped it
    EXPECT_FALSE(exists("ver"));
    EXPECT_EQ(console_failed_transfers(), 1);
}

// A request lost while the device starts is sent again after 30 s: the
// default limit must not give the put up before that.
TEST_F(Console, PutKeepsItsOwnScheduleUnlessLimitedExplicitly)
{
    write_file(local("img"), "abc");
    limit_ = std::make_unique<SilenceLimit>(net_, 15000, net_.stopper(), false);
    set_datagram_io(limit_.get());
    net_.timeouts(300);  // the resend of the request comes at the 300th
    net_.reply(ack(0));
    net_.reply(ack(1));
    CaptureStdout();
    console_.put_file("img", local("img").c_str());
    GetCapturedStdout();
    EXPECT_TRUE(ui_.boxes.empty());
    EXPECT_EQ(console_failed_transfers(), 0);
    ASSERT_EQ(net_.sent.size(), 3u);  // request, its resend, the data
    EXPECT_EQ(net_.sent[0].bytes, wrq("img", "netascii"));
    EXPECT_EQ(net_.sent[1].bytes, wrq("img", "netascii"));
    EXPECT_EQ(net_.sent[1].t, 300);

    limit_silence(15000);  // -w given: puts are bounded too
    net_.timeouts(400);
    console_.put_file("img", local("img").c_str());
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{kGivenUp});
    EXPECT_EQ(console_failed_transfers(), 1);
}

// A fatal report inside the get ends the process; its file goes first.
TEST_F(Console, FailedGetLeavesNoPartialFile)
{
    net_.reply(data(1, std::string(512, 'a')));
    net_.reply(error(1, "File not found"));
    CaptureStderr();
    get("ver", "ver");
    GetCapturedStderr();
    EXPECT_EQ(g_exits, std::vector<int>{1});
    EXPECT_FALSE(exists("ver"));

    // An earlier file of that name is gone too: it was truncated.
    write_file(local("old"), "earlier");
    net_.reply(error(2, "Access violation"));
    CaptureStderr();
    get("x", "old");
    GetCapturedStderr();
    EXPECT_FALSE(exists("old"));
}

TEST_F(Console, WhatAFailedGetLeavesAlone)
{
    // A link the get refuses to write through, and its target.
    write_file(local("target"), "keep");
    ASSERT_EQ(symlink(local("target").c_str(), local("link").c_str()), 0);
    CaptureStderr();
    get("ver", "link");
    EXPECT_EQ(GetCapturedStderr(), "can't fopen " + local("link") + " for writing\n");
    EXPECT_TRUE(exists("link"));
    EXPECT_EQ(read_file(local("target")), "keep");
    EXPECT_TRUE(net_.sent.empty());
    EXPECT_EQ(console_failed_transfers(), 1);

    // Standard output keeps what was written.
    net_.reply(data(1, std::string(512, 'a')));
    net_.reply(error(1, "late"));
    CaptureStdout();
    CaptureStderr();
    console_.get_file("ver", "-");
    GetCapturedStderr();
    EXPECT_EQ(GetCapturedStdout().substr(0, 512), std::string(512, 'a'));
    EXPECT_EQ(g_exits, std::vector<int>{1});
}

TEST_F(Console, TransfersThatDidNotHappenAreCounted)
{
    // A put of a missing file; a host that cannot be looked up.
    CaptureStderr();
    console_.put_file("img", local("missing").c_str());
    console_.set_address("");
    get("ver", "ver");
    GetCapturedStderr();
    EXPECT_EQ(console_failed_transfers(), 2);
    EXPECT_FALSE(exists("ver"));  // created by the get, removed again
    EXPECT_TRUE(net_.sent.empty());

    // Lines whose host or names are missing.
    set_script_prompt(false);
    FILE* script = std::tmpfile();
    ASSERT_NE(script, nullptr);
    std::fputs("get :ver ver\nput only-local\nget\n", script);
    std::rewind(script);
    CaptureStderr();
    run_script_lines(script, console_);
    GetCapturedStderr();
    std::fclose(script);
    EXPECT_EQ(console_failed_transfers(), 5);
    EXPECT_TRUE(net_.sent.empty());
}

// The failure line ends before the console's fatal report begins.
TEST_F(Console, FatalReportStartsOnALineOfItsOwn)
{
    set_ui(nullptr);  // the console's own report
    set_application_name("tftpscript");
    net_.reply(std::string("\0\3\0", 3));
    CaptureStderr();
    get("ver", "ver");
    const std::string err = GetCapturedStderr();
    set_application_name("upgrade");
    EXPECT_EQ(err, "receive length = 3 bytes\n[tftpscript] receive length = 3 bytes\n");
}

}  // namespace
