// The HTTP client and the board identification against peers in the test's
// private network namespace: a scripted TCP server on loopback for what a
// real server will not do, and lighttpd in the device namespace for what a
// user meets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/clock.h"
#include "common/stop.h"
#include "tests/support/netns.h"
#include "upgrade/flow/fatal.h"
#include "upgrade/flow/shared.h"
#include "upgrade/flow/ui.h"
#include "upgrade/web/board.h"
#include "upgrade/web/http_client.h"

namespace {

constexpr int kPeerMs = 5000;  // bound of every real-time wait for a peer

// Polls pred with short real sleeps for at most ms; only for real peers and
// real threads, never to measure time.
template <class Pred>
bool eventually(Pred pred, int ms = kPeerMs)
{
    for (int waited = 0; waited < ms; ++waited) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

// A TCP server on a port-80 socket that the test drives step by step.
class ScriptedServer {
public:
    explicit ScriptedServer(const char* ip = "127.0.0.1")
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(80);
        inet_pton(AF_INET, ip, &a.sin_addr);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(fd_, 8) == 0;
    }
    ~ScriptedServer()
    {
        for (int c : conns_)
            close(c);
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }

    bool connection_pending()
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }
    // The next connection, or -1 when none came within kPeerMs.
    int accept_one()
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, kPeerMs) <= 0)
            return -1;
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0)
            conns_.push_back(c);
        return c;
    }
    // Reads up to the blank line that ends a request head.
    static std::string read_request(int c)
    {
        std::string got;
        char buf[512];
        while (got.find("\r\n\r\n") == std::string::npos) {
            pollfd p{c, POLLIN, 0};
            if (poll(&p, 1, kPeerMs) <= 0)
                break;
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    static void reply(int c, const std::string& text)
    {
        size_t off = 0;
        while (off < text.size()) {
            const ssize_t n = send(c, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }
    // Whether the peer has closed or shut down its side.
    static bool peer_closed(int c)
    {
        char b;
        pollfd p{c, POLLIN, 0};
        return poll(&p, 1, 0) > 0 && recv(c, &b, 1, MSG_DONTWAIT) <= 0;
    }
    void end(int c)
    {
        for (auto it = conns_.begin(); it != conns_.end(); ++it)
            if (*it == c) {
                conns_.erase(it);
                break;
            }
        close(c);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::vector<int> conns_;
};

std::string board_page(const std::string& value)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
           "<html><body><form><input type=\"hidden\" name=\"BoardID\" VALUE=\"" +
           value + "\"></form></body></html>\n";
}

class WebNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_credentials[0] = '\0';
        g_boardId = 0;
        copy_text(g_deviceIp, kDeviceIpSize, "127.0.0.1");
    }
    void TearDown() override
    {
        set_clock_source(nullptr);
        g_credentials[0] = '\0';
        g_deviceIp[0] = '\0';
        g_boardId = 0;
    }
};

TEST_F(WebNet, RequestBytesWithAndWithoutCredentials)
{
    NETNS_REQUIRED();
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    struct Case {
        const char* credentials;
        std::string expected;
    } cases[] = {
        {"", "GET /board.html HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n\r\n"},
        {"admin:secret", "GET /board.html HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n"
                         "Authorization: Basic YWRtaW46c2VjcmV0\r\n\r\n"},
        {":", "GET /board.html HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n"
              "Authorization: Basic Og==\r\n\r\n"},
    };
    for (const Case& c : cases) {
        copy_text(g_credentials, kCredentialsSize, c.credentials);
        HttpGetClient client;
        client.get("127.0.0.1", "/board.html");
        ASSERT_EQ(client.state(), HttpWaiting) << client.buffer();
        const int conn = server.accept_one();
        ASSERT_GE(conn, 0);
        EXPECT_EQ(ScriptedServer::read_request(conn), c.expected);
        // Closed without a byte of reply: an empty reply is "other".
        server.end(conn);
        ASSERT_TRUE(eventually([&] { return client.wait(30000); }));
        EXPECT_EQ(client.state(), HttpOtherReply);
        EXPECT_STREQ(client.buffer(), "");
        // The sent request, with the account in it, is not left in memory.
        if (*c.credentials) {
            EXPECT_EQ(std::string(client.buffer(), 1024).find("Basic"), std::string::npos);
        }
    }
}

TEST_F(WebNet, PathOf256IsSentAnd257IsNot)
{
    NETNS_REQUIRED();
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    const std::string path256 = "/" + std::string(255, 'p');
    HttpGetClient client;
    client.get("127.0.0.1", path256.c_str());
    const int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    EXPECT_EQ(ScriptedServer::read_request(conn),
              "GET " + path256 + " HTTP/1.0\r\nUser-Agent:QnbyClient/1.0\r\n\r\n");
    server.end(conn);
    ASSERT_TRUE(eventually([&] { return !client.request()->receiver_running(); }));

    const std::string path257 = path256 + "q";
    HttpGetClient second;
    second.get("127.0.0.1", path257.c_str());
    EXPECT_EQ(second.state(), HttpFailed);
    EXPECT_STREQ(second.buffer(), "Host or URL string is too long.");
    EXPECT_FALSE(server.connection_pending());
}

TEST_F(WebNet, FailuresBeforeTheReply)
{
    NETNS_REQUIRED();
    HttpGetClient client;
    // Nothing listens on loopback port 80 here.
    client.get("127.0.0.1", "/board.html");
    EXPECT_EQ(client.state(), HttpFailed);
    EXPECT_STREQ(client.buffer(), "Could not connect to server");
    // Only this namespace's resolver is asked, and it has nowhere to ask.
    client.get("no-such-device.invalid", "/board.html");
    EXPECT_EQ(client.state(), HttpFailed);
    EXPECT_STREQ(client.buffer(), "Host was not found.");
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
    client.set_connect_limit(200);
    client.get("192.168.0.2", "/board.html");
    EXPECT_EQ(client.state(), HttpFailed);
    EXPECT_STREQ(client.buffer(), "Could not connect to server");
}

TEST_F(WebNet, ReplyThatNeverComesTimesOutOnTheClock)
{
    NETNS_REQUIRED();
    VirtualClock clock;
    set_clock_source(&clock);
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    ScriptedServer::read_request(conn);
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

TEST_F(WebNet, BoardIdWithoutValueWaitsForTheTimeOut)
{
    NETNS_REQUIRED();
    VirtualClock clock;
    set_clock_source(&clock);
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    g_boardId = 77;
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    ScriptedServer::read_request(conn);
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
TEST_F(WebNet, ReplyInPiecesIsJudgedOnTheFirst)
{
    NETNS_REQUIRED();
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    g_boardId = 77;
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    ScriptedServer::read_request(conn);
    ScriptedServer::reply(conn, "HTTP/1.0 401 Unauthorized\r\n");
    ASSERT_TRUE(eventually([&] { return client.wait(30000); }));
    EXPECT_EQ(client.state(), HttpUnauthorized);
    ScriptedServer::reply(conn, "\r\n<input name=\"BoardID\" VALUE=\"00000141\">");
    server.end(conn);
    ASSERT_TRUE(eventually([&] { return !client.request()->receiver_running(); }));
    EXPECT_EQ(client.state(), HttpUnauthorized);
    EXPECT_EQ(g_boardId.load(), 77);
}

// One receive takes at most 80000 bytes: a board id past them is not seen,
// and nothing is written beyond the buffer.
TEST_F(WebNet, ReplyBeyondTheLimitIsCut)
{
    NETNS_REQUIRED();
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    ScriptedServer::read_request(conn);
    std::thread writer(
        [conn] { ScriptedServer::reply(conn, std::string(100000, 'x') + "BoardID VALUE=\"1\""); });
    ASSERT_TRUE(eventually([&] { return client.wait(30000); }));
    writer.join();  // ends once the client has closed after its one receive
    server.end(conn);
    EXPECT_EQ(client.state(), HttpOtherReply);
    EXPECT_LE(std::strlen(client.buffer()), kHttpReplyMax);
}

TEST_F(WebNet, NewerRequestStopsTheWaitingOne)
{
    NETNS_REQUIRED();
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    g_boardId = 77;
    HttpGetClient client;
    client.get("127.0.0.1", "/board.html");
    const std::shared_ptr<const HttpRequest> first = client.request();
    const int conn1 = server.accept_one();
    ASSERT_GE(conn1, 0);
    ScriptedServer::read_request(conn1);

    client.get("127.0.0.1", "/board.html");
    EXPECT_EQ(first->state(), HttpStopped);
    EXPECT_TRUE(eventually([&] { return !first->receiver_running(); }));
    EXPECT_TRUE(eventually([&] { return ScriptedServer::peer_closed(conn1); }));
    // Whatever the old connection gets now reaches nobody.
    ScriptedServer::reply(conn1, board_page("00000141"));
    EXPECT_EQ(first->state(), HttpStopped);

    const int conn2 = server.accept_one();
    ASSERT_GE(conn2, 0);
    ScriptedServer::read_request(conn2);
    ScriptedServer::reply(conn2, board_page("00000083"));
    ASSERT_TRUE(eventually([&] { return client.wait(30000); }));
    EXPECT_EQ(client.state(), HttpBoardId);
    EXPECT_EQ(g_boardId.load(), 131);
    EXPECT_EQ(first->state(), HttpStopped);
}

// The caller lets go of the client at once; its receiver still gets the
// reply on valid storage.
TEST_F(WebNet, ReceiverOutlivesItsClient)
{
    NETNS_REQUIRED();
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    {
        HttpGetClient client;
        client.get("127.0.0.1", "/board.html");
        ASSERT_EQ(client.state(), HttpWaiting);
    }
    const int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    ScriptedServer::read_request(conn);
    ScriptedServer::reply(conn, board_page("00000343"));
    server.end(conn);
    EXPECT_TRUE(eventually([] { return g_boardId.load() == 0x343; }));
}

TEST_F(WebNet, SaveToFlashSendsAndReturnsAtOnce)
{
    NETNS_REQUIRED();
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    copy_text(g_credentials, kCredentialsSize, "root:pw");
    request_save_to_flash();  // returns before the server even accepted
    const int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    EXPECT_EQ(ScriptedServer::read_request(conn),
              "GET /savetoflash_hide.html?QuEnByLaR=&SaVePrOf= HTTP/1.0\r\n"
              "User-Agent:QnbyClient/1.0\r\nAuthorization: Basic cm9vdDpwdw==\r\n\r\n");
    ScriptedServer::reply(conn, "HTTP/1.0 200 OK\r\n\r\nsaved");
    server.end(conn);
    // The receiver ends on its own: its side of the connection closes.
}

struct ScriptedUi : UserInterface {
    std::vector<std::pair<bool, std::string>> answers;
    std::atomic<int> prompts{0};
    BoxAnswer message_box(const std::string&, BoxButtons) override { return BoxAnswer::Ok; }
    bool prompt_password(std::string& password) override
    {
        const size_t i = static_cast<size_t>(prompts++);
        if (i >= answers.size())
            return false;
        password = answers[i].second;
        return answers[i].first;
    }
    void set_status(const std::string&) override {}
    void set_progress(int) override {}
    void enable_button(int, bool) override {}
};

std::atomic<int> g_exitCount{0};
std::atomic<int> g_exitStatus{-1};
void record_exit(int status)
{
    g_exitCount++;
    g_exitStatus = status;
}

// lighttpd serving the board page in the device namespace, optionally behind
// Basic authorization for the account admin:secret.
class Lighttpd {
public:
    Lighttpd(DeviceNetns& dev, bool protect) : dev_(dev)
    {
        mkdir(dir_.file("www").c_str(), 0755);
        write_file(dir_.file("users"), "admin:secret\n", 0600);
        std::string conf = "server.document-root = \"" + dir_.file("www") + "\"\n" +
                           "server.port = 80\n"
                           "server.bind = \"" + DeviceNetns::kDeviceIp + "\"\n"
                           "server.errorlog = \"" + dir_.file("error.log") + "\"\n"
                           "mimetype.assign = (\".html\" => \"text/html\")\n";
        if (protect)
            conf += "server.modules = (\"mod_auth\", \"mod_authn_file\")\n"
                    "auth.backend = \"plain\"\n"
                    "auth.backend.plain.userfile = \"" + dir_.file("users") + "\"\n"
                    "auth.require = (\"/board.html\" => (\"method\" => \"basic\", "
                    "\"realm\" => \"device\", \"require\" => \"valid-user\"))\n";
        write_file(dir_.file("lighttpd.conf"), conf);
        set_board("00000141");
        pid_ = dev_.spawn({"lighttpd", "-D", "-f", dir_.file("lighttpd.conf")});
        ok_ = pid_ > 0 && wait_for_port(pid_, 6, 80, kPeerMs);
    }
    ~Lighttpd()
    {
        if (pid_ > 0)
            dev_.stop(pid_);
    }
    bool ok() const { return ok_; }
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
        copy_text(g_deviceIp, kDeviceIpSize, DeviceNetns::kDeviceIp);
        set_ui(&ui_);
        set_exit_hook(record_exit);
        g_exitCount = 0;
        g_exitStatus = -1;
    }
    void TearDown() override
    {
        set_ui(nullptr);
        set_exit_hook(nullptr);
        WebNet::TearDown();
    }
    ScriptedUi ui_;
};

TEST_F(IdentifyBoard, BoardPageGivesProductType)
{
    NETNS_REQUIRED();
    DeviceNetns dev;
    ASSERT_TRUE(dev.ok());
    Lighttpd server(dev, false);
    ASSERT_TRUE(server.ok());
    const std::pair<const char*, const char*> cases[] = {
        {"00000141", "DOGWOOD"}, {"00000083", "BIRCH"}, {"00000042", "ALDER"},
        {"00000343", "HAZEL"},   {"FFFFFFFF", "ALDER"}, {"00000001", nullptr},
    };
    for (const auto& [value, type] : cases) {
        server.set_board(value);
        const char* got = identify_board();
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
    g_boardId = 321;
    EXPECT_STREQ(identify_board(), "ALDER");
    EXPECT_EQ(g_boardId.load(), -1);
}

TEST_F(IdentifyBoard, PasswordPromptUntilTheServerAccepts)
{
    NETNS_REQUIRED();
    DeviceNetns dev;
    ASSERT_TRUE(dev.ok());
    Lighttpd server(dev, true);
    ASSERT_TRUE(server.ok());

    HttpGetClient probe;
    probe.get(DeviceNetns::kDeviceIp, "/board.html");
    ASSERT_TRUE(eventually([&] { return probe.wait(30000); }));
    EXPECT_EQ(probe.state(), HttpUnauthorized);

    ui_.answers = {{true, "wrong"}, {true, "secret"}};
    EXPECT_STREQ(identify_board(), "DOGWOOD");
    EXPECT_EQ(ui_.prompts.load(), 2);
    EXPECT_STREQ(g_credentials, "admin:secret");
    EXPECT_EQ(g_exitCount.load(), 0);
}

TEST_F(IdentifyBoard, ExitInThePromptEndsTheProcessWithZero)
{
    NETNS_REQUIRED();
    DeviceNetns dev;
    ASSERT_TRUE(dev.ok());
    Lighttpd server(dev, true);
    ASSERT_TRUE(server.ok());
    ui_.answers = {{false, ""}};
    EXPECT_EQ(identify_board(), nullptr);
    EXPECT_EQ(ui_.prompts.load(), 1);
    EXPECT_EQ(g_exitCount.load(), 1);
    EXPECT_EQ(g_exitStatus.load(), 0);
    EXPECT_STREQ(g_credentials, "");
}

// A stop request ends the wait for the board page at once, and the waiting
// receiver lets go of its connection.
TEST_F(IdentifyBoard, StopRequestEndsTheWait)
{
    NETNS_REQUIRED();
    ScriptedServer server;
    ASSERT_TRUE(server.ok());
    copy_text(g_deviceIp, kDeviceIpSize, "127.0.0.1");
    g_boardId = 77;
    std::atomic<bool> done{false};
    const char* result = "unset";
    std::jthread worker([&](std::stop_token st) {
        set_thread_stop_token(st);
        result = identify_board();
        done = true;
    });
    const int conn = server.accept_one();
    ASSERT_GE(conn, 0);
    ScriptedServer::read_request(conn);
    worker.request_stop();
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(g_boardId.load(), 77);
    EXPECT_TRUE(eventually([&] { return ScriptedServer::peer_closed(conn); }));
}

}  // namespace
