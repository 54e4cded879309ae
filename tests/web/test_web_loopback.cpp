// The HTTP client, its receiver threads and the board identification against
// a scripted TCP server on a loopback port: what a real server will not do.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/stop.h"
#include "tests/support/fake_device.h"
#include "tests/support/seams.h"
#include "tests/support/virtual_clock.h"
#include "tests/web/web_test_support.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/web/board.h"
#include "upgrade/web/http_client.h"

namespace {

using namespace webtest;

class Loopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server_.ok());
        set_http_port(server_.port());
        g_boardId = 0;
        dev_.set_address("127.0.0.1");
        seams_.ui(ui_).exit_hook(record_exit);
        g_exitCount = 0;
    }
    void TearDown() override
    {
        set_http_port(0);
        seams_.restore();
        g_boardId = 0;
    }
    // Accepts the next request and returns its connection, -1 on none.
    int next_request(std::string* request = nullptr)
    {
        const int c = server_.accept_one();
        if (c >= 0) {
            std::string r = ScriptedServer::read_request(c);
            if (request)
                *request = std::move(r);
        }
        return c;
    }
    ScriptedServer server_;
    ScriptedUi ui_;
    TestSeams seams_;
    FakeDevice dev_;
};

TEST_F(Loopback, RequestBytesWithAndWithoutCredentials)
{
    struct Case {
        const char* credentials;
        std::string expected;
    } cases[] = {
        {"", "GET /board.html HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n\r\n"},
        {"admin:secret",
         "GET /board.html HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n"
         "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n"},
        {":",
         "GET /board.html HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n"
         "Authorization: Basic Og==\r\n\r\n"},
    };
    for (const Case& c : cases) {
        HttpGetClient client;
        client.get("127.0.0.1", "/board.html", c.credentials);
        ASSERT_EQ(client.state(), HttpWaiting) << client.buffer();
        std::string request;
        const int conn = next_request(&request);
        ASSERT_GE(conn, 0);
        EXPECT_EQ(request, c.expected);
        // Closed without a byte of reply: an empty reply is "other".
        server_.end(conn);
        ASSERT_TRUE(eventually([&] { return client.wait(30000); }));
        EXPECT_EQ(client.state(), HttpOtherReply);
        EXPECT_STREQ(client.buffer(), "");
        // The sent request, with the account in it, is not left in memory.
        if (*c.credentials) {
            EXPECT_EQ(std::string(client.buffer(), 1024).find("Basic"), std::string::npos);
        }
    }
}

TEST_F(Loopback, PathOf256IsSentAnd257IsNot)
{
    const std::string path256 = "/" + std::string(255, 'p');
    HttpGetClient client;
    client.get("127.0.0.1", path256.c_str());
    std::string request;
    const int conn = next_request(&request);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(request, "GET " + path256 + " HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n\r\n");
    server_.end(conn);
    ASSERT_TRUE(eventually([&] { return !client.request()->receiver_running(); }));

    const std::string path257 = path256 + "q";
    HttpGetClient second;
    second.get("127.0.0.1", path257.c_str());
    EXPECT_EQ(second.state(), HttpFailed);
    EXPECT_STREQ(second.buffer(), "Host or URL string is too long.");
    EXPECT_FALSE(server_.connection_pending());
}

TEST_F(Loopback, RefusedConnection)
{
    int closedPort;
    {
        ScriptedServer gone;
        closedPort = gone.port();
    }
    set_http_port(closedPort);
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    EXPECT_EQ(client.state(), HttpFailed);
    EXPECT_STREQ(client.buffer(), "Could not connect to server");
    EXPECT_TRUE(client.wait(30000));
    EXPECT_EQ(client.state(), HttpFailed);  // a failure is not turned into a time-out
}

TEST_F(Loopback, ReplyThatNeverComesTimesOutOnTheClock)
{
    VirtualClock clock;
    seams_.clock(clock);
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const int conn = next_request();
    ASSERT_GE(conn, 0);
    EXPECT_FALSE(client.wait(30000));
    clock.advance(30000);
    EXPECT_FALSE(client.wait(30000));  // "more than" the time-out
    clock.advance(1);
    EXPECT_TRUE(client.wait(30000));
    EXPECT_EQ(client.state(), HttpTimedOut);
    // The time-out also ends the receiver and its connection.
    EXPECT_TRUE(eventually([&] { return !client.request()->receiver_running(); }));
    EXPECT_TRUE(eventually([&] { return ScriptedServer::peer_closed(conn); }));
    // A late reply changes nothing.
    ScriptedServer::reply(conn, board_page("00000141"));
    EXPECT_EQ(client.state(), HttpTimedOut);
    EXPECT_EQ(g_boardId.load(), 0);
}

TEST_F(Loopback, BoardIdWithoutValueWaitsForTheTimeOut)
{
    VirtualClock clock;
    seams_.clock(clock);
    g_boardId = 77;
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const int conn = next_request();
    ASSERT_GE(conn, 0);
    ScriptedServer::reply(conn, "HTTP/1.0 200 OK\r\n\r\n<p>BoardID: none</p>");
    ASSERT_TRUE(eventually([&] { return !client.request()->receiver_running(); }));
    EXPECT_FALSE(client.wait(30000));
    EXPECT_EQ(client.state(), HttpWaiting);
    clock.advance(30001);
    EXPECT_TRUE(client.wait(30000));
    EXPECT_EQ(client.state(), HttpTimedOut);
    EXPECT_EQ(g_boardId.load(), 77);
}

// Only the first piece of a reply is judged: a client that read on would
// not classify before the server closes.
TEST_F(Loopback, ReplyInPiecesIsJudgedOnTheFirst)
{
    g_boardId = 77;
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const int conn = next_request();
    ASSERT_GE(conn, 0);
    ScriptedServer::reply(conn, "HTTP/1.0 401 Unauthorized\r\n");
    ASSERT_TRUE(eventually([&] { return client.wait(30000); }));
    EXPECT_EQ(client.state(), HttpUnauthorized);
    ScriptedServer::reply(conn, "\r\n<input name=\"BoardID\" VALUE=\"00000141\">");
    server_.end(conn);
    ASSERT_TRUE(eventually([&] { return !client.request()->receiver_running(); }));
    EXPECT_EQ(client.state(), HttpUnauthorized);
    EXPECT_EQ(g_boardId.load(), 77);
}

// One receive takes at most 80000 bytes: a board id past them is not seen,
// and nothing is written beyond the buffer.
TEST_F(Loopback, ReplyBeyondTheLimitIsCut)
{
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const int conn = next_request();
    ASSERT_GE(conn, 0);
    std::thread writer(
        [conn] { ScriptedServer::reply(conn, std::string(100000, 'x') + "BoardID VALUE=\"1\""); });
    ASSERT_TRUE(eventually([&] { return client.wait(30000); }));
    writer.join();  // ends once the client has closed after its one receive
    server_.end(conn);
    EXPECT_EQ(client.state(), HttpOtherReply);
    EXPECT_LE(std::strlen(client.buffer()), kHttpReplyMax);
}

TEST_F(Loopback, NewerRequestStopsTheWaitingOne)
{
    g_boardId = 77;
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const std::shared_ptr<const HttpRequest> first = client.request();
    const int conn1 = next_request();
    ASSERT_GE(conn1, 0);

    client.get("127.0.0.1", "/board.html");
    EXPECT_EQ(first->state(), HttpStopped);
    EXPECT_TRUE(eventually([&] { return !first->receiver_running(); }));
    EXPECT_TRUE(eventually([&] { return ScriptedServer::peer_closed(conn1); }));
    // Whatever the old connection gets now reaches nobody.
    ScriptedServer::reply(conn1, board_page("00000141"));
    EXPECT_EQ(first->state(), HttpStopped);

    const int conn2 = next_request();
    ASSERT_GE(conn2, 0);
    ScriptedServer::reply(conn2, board_page("00000083"));
    ASSERT_TRUE(eventually([&] { return client.wait(30000); }));
    EXPECT_EQ(client.state(), HttpBoardId);
    EXPECT_EQ(g_boardId.load(), 131);
    EXPECT_EQ(first->state(), HttpStopped);
}

// A reply that arrives just as the request is settled from outside (wait()
// gives up, or a newer request stops it): whoever settles first is the only
// one to publish. The state the caller saw, and the board id it then read,
// stay as they were once the receiver has ended. Many rounds, since each one
// may only just miss the narrow window.
TEST_F(Loopback, ReplyAtTheLimitNeverChangesASettledRequest)
{
    VirtualClock clock;
    seams_.clock(clock);
    constexpr int kRounds = 1500;
    constexpr int32_t kBefore = 77;
    for (const bool byStop : {false, true}) {
        int flips = 0;
        int published = 0;
        for (int i = 0; i < kRounds; ++i) {
            g_boardId = kBefore;
            HttpGetClient client;
            client.get("127.0.0.1", "/board.html");
            const std::shared_ptr<const HttpRequest> r = client.request();
            const int conn = next_request();
            ASSERT_GE(conn, 0);
            clock.advance(30000);
            ScriptedServer::reply(conn, board_page("00000141"));
            if (byStop) {
                client.cancel();
            } else {
                clock.advance(1);  // the time-out passes while the reply is taken in
                ASSERT_TRUE(eventually([&] { return client.wait(30000); }));
            }
            const int32_t seen = r->state();
            const int32_t board = g_boardId.load();
            for (int spin = 0; spin < 5'000'000 && r->receiver_running(); ++spin)
                std::this_thread::yield();
            ASSERT_FALSE(r->receiver_running());
            server_.end(conn);
            published += seen == HttpBoardId;
            if (r->state() != seen || g_boardId.load() != board ||
                (seen == HttpBoardId) != (board == 0x141))
                ++flips;
        }
        EXPECT_EQ(flips, 0) << (byStop ? "stop" : "time-out") << ", published: " << published;
    }
}

// The caller lets go of the client at once; its receiver still gets the
// reply on valid storage.
TEST_F(Loopback, ReceiverOutlivesItsClient)
{
    {
        HttpGetClient client;
        client.get("127.0.0.1", "/board.html");
        ASSERT_EQ(client.state(), HttpWaiting);
    }
    const int conn = next_request();
    ASSERT_GE(conn, 0);
    ScriptedServer::reply(conn, board_page("00000343"));
    server_.end(conn);
    EXPECT_TRUE(eventually([] { return g_boardId.load() == 0x343; }));
}

TEST_F(Loopback, SaveToFlashSendsAndReturnsAtOnce)
{
    dev_.set_account("root:pw");
    request_save_to_flash(dev_);  // returns before the server even accepted
    std::string request;
    const int conn = next_request(&request);
    ASSERT_GE(conn, 0);
    EXPECT_EQ(request,
              "GET /savetoflash_hide.html?QuEnByLaR=&SaVePrOf= HTTP/1.0\r\n"
              "User-Agent:QnbyClient/1.0\r\nAuthorization: Basic cm9vdDpwdw==\r\n\r\n");
    ScriptedServer::reply(conn, "HTTP/1.0 200 OK\r\n\r\nsaved");
    server_.end(conn);
}

// The save-to-flash reply as the flow reads it: a success, an HTTP error
// status, and none within its limit on the clock.
TEST_F(Loopback, SaveToFlashReplyIsReadWithItsStatus)
{
    VirtualClock clock;
    seams_.clock(clock);
    struct Case {
        const char* reply;  // nullptr: none
        SaveReply::Kind kind;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nsaved", SaveReply::Accepted, 200, "HTTP 200"},
        {"HTTP/1.1 500 Internal Server Error\r\n\r\n", SaveReply::Refused, 500,
         "refused: HTTP 500"},
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", SaveReply::Refused, 401, "refused: HTTP 401"},
        {nullptr, SaveReply::NoReply, 0, "no reply within 15 s"},
    };
    for (const Case& c : cases) {
        request_save_to_flash(dev_);
        const int conn = next_request();
        ASSERT_GE(conn, 0);
        EXPECT_EQ(save_to_flash_reply().kind, SaveReply::Pending);
        if (c.reply) {
            ScriptedServer::reply(conn, c.reply);
            server_.end(conn);
            EXPECT_TRUE(
                eventually([] { return save_to_flash_reply().kind != SaveReply::Pending; }));
        } else {
            clock.advance(kSaveReplyLimitMs + 1);
        }
        const SaveReply r = save_to_flash_reply();
        EXPECT_EQ(r.kind, c.kind) << c.text;
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(save_reply_text(r), c.text);
        if (!c.reply)
            server_.end(conn);
    }
    EXPECT_EQ(http_status_of("HTTP/1.0 20"), 0);
    EXPECT_EQ(http_status_of("<html>"), 0);
}

// A password from --password-file that the device refuses: a fatal error
// that names the file, never an exit with 0.
TEST_F(Loopback, RefusedPasswordFromAFileIsFatal)
{
    std::string secret = "wrong";
    secret.reserve(kAdminPasswordMax + 1);
    set_given_password(secret, "/root/pw");
    std::thread device([&] {
        for (int i = 0; i < 2; ++i) {
            const int c = next_request();
            if (c < 0)
                return;
            ScriptedServer::reply(c, "HTTP/1.0 401 Unauthorized\r\n\r\n");
            server_.end(c);
        }
    });
    EXPECT_EQ(identify_board(dev_), nullptr);  // only because the test's exit hook returns
    device.join();
    EXPECT_EQ(ui_.prompts.load(), 0);  // the file answered, then the refusal
    EXPECT_EQ(g_exitCount.load(), 1);
    EXPECT_EQ(g_exitStatus.load(), 1);
    ASSERT_FALSE(ui_.boxes.empty());
    EXPECT_EQ(ui_.boxes.back(), "Error: the device refused the admin password in /root/pw.");
    forget_given_password();
    fatal_reset_for_test();
}

// Each typed password goes out as "admin:" + password; a refused one prompts
// again, saying that it was refused.
TEST_F(Loopback, EveryPromptedPasswordIsSentAsAdmin)
{
    ui_.answers = {{true, "bad"}, {true, "good"}};
    std::string seen[3];
    std::thread device([&] {
        const char* replies[3] = {"HTTP/1.0 401 Unauthorized\r\n\r\n",
                                  "HTTP/1.0 401 Unauthorized\r\n\r\n", nullptr};
        for (int i = 0; i < 3; ++i) {
            const int c = next_request(&seen[i]);
            if (c < 0)
                return;
            ScriptedServer::reply(c, replies[i] ? replies[i] : board_page("00000141"));
            server_.end(c);
        }
    });
    const char* type = identify_board(dev_);
    device.join();
    EXPECT_STREQ(type, "DOGWOOD");
    EXPECT_EQ(ui_.prompts.load(), 2);
    EXPECT_EQ(ui_.toldRefused, (std::vector<bool>{false, true}));
    EXPECT_EQ(seen[0].find("Authorization"), std::string::npos);
    EXPECT_NE(seen[1].find("\r\nAuthorization: Basic YWRtaW46YmFk\r\n"),
              std::string::npos);  // admin:bad
    EXPECT_NE(seen[2].find("\r\nAuthorization: Basic YWRtaW46Z29vZA==\r\n"),
              std::string::npos);  // admin:good
    EXPECT_STREQ(dev_.credentials(), "admin:good");
    EXPECT_EQ(g_exitCount.load(), 0);
}

TEST_F(Loopback, ExitInThePromptEndsTheProcessWithZero)
{
    dev_.set_account("root:pw");
    std::thread device([&] {
        const int c = next_request();
        if (c >= 0) {
            ScriptedServer::reply(c, "HTTP/1.0 401 Unauthorized\r\n\r\n");
            server_.end(c);
        }
    });
    EXPECT_EQ(identify_board(dev_), nullptr);  // only because the test's exit hook returns
    device.join();
    EXPECT_EQ(ui_.prompts.load(), 1);
    EXPECT_EQ(g_exitCount.load(), 1);
    EXPECT_EQ(g_exitStatus.load(), 0);
    EXPECT_STREQ(dev_.credentials(), "root:pw");
}

// No answer within the 30000 ms of the clock, or an answer without a board
// id: the board id stays what an earlier reply made it.
TEST_F(Loopback, NoBoardIdKeepsTheEarlierOne)
{
    VirtualClock clock;
    seams_.clock(clock);
    g_boardId = 131;
    std::thread device([&] { next_request(); });  // accepts, never answers
    EXPECT_STREQ(identify_board(dev_), "BIRCH");
    device.join();

    std::thread other([&] {
        const int c = next_request();
        if (c >= 0)
            ScriptedServer::reply(c, "HTTP/1.0 200 OK\r\n\r\n<html>welcome</html>");
    });
    set_clock_source(nullptr);  // the reply must win against the time-out
    EXPECT_STREQ(identify_board(dev_), "BIRCH");
    other.join();
    EXPECT_EQ(ui_.prompts.load(), 0);
}

// A stop request ends the wait for the board page at once, and the waiting
// receiver lets go of its connection.
TEST_F(Loopback, StopRequestEndsTheWait)
{
    g_boardId = 77;
    std::atomic<bool> done{false};
    const char* result = "unset";
    std::jthread worker([&](std::stop_token st) {
        set_thread_stop_token(st);
        result = identify_board(dev_);
        done = true;
    });
    const int conn = next_request();
    ASSERT_GE(conn, 0);
    worker.request_stop();
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(g_boardId.load(), 77);
    EXPECT_TRUE(eventually([&] { return ScriptedServer::peer_closed(conn); }));
}

}  // namespace
