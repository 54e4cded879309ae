#pragma once
// Helpers of the web access tests: a TCP server that a test drives step by
// step, a scripted password prompt, an exit hook that records.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/support/test_ui.h"

namespace webtest {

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

class ScriptedServer {
public:
    // Listens on ip:port; port 0 takes a free one (see port()).
    explicit ScriptedServer(const char* ip = "127.0.0.1", int port = 0)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        socklen_t len = sizeof a;
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(fd_, 8) == 0 && getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        port_ = ntohs(a.sin_port);
    }
    ~ScriptedServer()
    {
        for (int c : conns_)
            close(c);
        if (fd_ >= 0)
            close(fd_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool ok() const { return ok_; }
    int port() const { return port_; }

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
    int port_ = 0;
    bool ok_ = false;
    std::vector<int> conns_;
};

inline std::string board_page(const std::string& value)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
           "<html><body><form><input type=\"hidden\" name=\"BoardID\" VALUE=\"" +
           value + "\"></form></body></html>\n";
}

// Answers password prompts from a list; past its end it answers Exit.
struct ScriptedUi : NullUi {
    std::vector<std::pair<bool, std::string>> answers;
    std::atomic<int> prompts{0};
    // For each prompt, whether it was told that the last password was refused.
    std::vector<bool> toldRefused;
    std::atomic<bool> refused{false};
    void password_refused() override { refused = true; }
    std::vector<std::string> boxes;  // asked on the test's thread
    BoxAnswer message_box(const std::string& text, BoxButtons buttons) override
    {
        boxes.push_back(text);
        return NullUi::message_box(text, buttons);
    }
    bool prompt_password(std::string& password) override
    {
        toldRefused.push_back(refused.exchange(false));
        const size_t i = static_cast<size_t>(prompts++);
        if (i >= answers.size())
            return false;
        password = answers[i].second;
        return answers[i].first;
    }
};

inline std::atomic<int> g_exitCount{0};
inline std::atomic<int> g_exitStatus{-1};
inline void record_exit(int status)
{
    g_exitCount++;
    g_exitStatus = status;
}

}  // namespace webtest
