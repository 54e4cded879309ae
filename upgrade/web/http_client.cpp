#include "upgrade/web/http_client.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "common/adapter_binding.h"
#include "common/clock.h"
#include "common/unique_fd.h"
#include "upgrade/core/shared.h"
#include "upgrade/web/base64.h"

std::atomic<int32_t> g_boardId{0};

namespace {

std::atomic<int> g_httpPort{kHttpPort};

constexpr std::string_view kUserAgentLine = "User-Agent:QnbyClient/1.0";
constexpr std::string_view kAuthorizationPrefix = "Authorization: Basic ";

// Appends to a fixed buffer; remembers when something did not fit.
struct Appender {
    char* out;
    size_t size;
    size_t len = 0;
    bool ok = true;

    void add(std::string_view s)
    {
        if (!ok || s.size() >= size - len) {
            ok = false;
            return;
        }
        std::memcpy(out + len, s.data(), s.size());
        len += s.size();
        out[len] = '\0';
    }
};

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Waits for a non-blocking connect to finish; 0 when connected.
int finish_connect(int fd, int limit_ms)
{
    using namespace std::chrono;
    pollfd p{fd, POLLOUT, 0};
    const auto deadline = steady_clock::now() + milliseconds(limit_ms);
    for (;;) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        const int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0)
            break;
        if (rc == 0 || errno != EINTR)
            return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
        return -1;
    return 0;
}

bool set_blocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

}  // namespace

void set_http_port(int port) { g_httpPort.store(port > 0 && port < 65536 ? port : kHttpPort); }

ReplyVerdict classify_reply(std::string_view text)
{
    const size_t board = text.find("BoardID");
    if (board != std::string_view::npos) {
        size_t word = text.find("VALUE", board);
        if (word == std::string_view::npos)
            word = text.find("value", board);
        if (word == std::string_view::npos)
            return {HttpWaiting, 0};
        // The quoted value: after the first double quote past the word (a run
        // of quotes counts as one), up to the next quote or the end.
        size_t v = text.find('"', word + 5);
        if (v == std::string_view::npos)
            return {HttpOtherReply, 0};
        v = text.find_first_not_of('"', v);
        if (v == std::string_view::npos)
            return {HttpOtherReply, 0};
        const size_t end = text.find('"', v);
        std::string_view value = text.substr(v, end == std::string_view::npos ? end : end - v);
        // "0x" and at most 8 characters of the value, read as hexadecimal.
        value = value.substr(0, 8);
        uint32_t id = 0;
        for (char c : value) {
            if (!is_hex_digit(c))
                break;
            id = id << 4 | static_cast<uint32_t>(hex_value(c));
        }
        return {HttpBoardId, static_cast<int32_t>(id)};
    }
    if (text.find("Unauthorized") != std::string_view::npos ||
        text.find("Authentication failed") != std::string_view::npos)
        return {HttpUnauthorized, 0};
    return {HttpOtherReply, 0};
}

int build_http_request(const char* path, const char* credentials, char* out, size_t size)
{
    if (!out || size == 0)
        return -1;
    out[0] = '\0';
    Appender a{out, size};
    a.add("GET ");
    a.add(path ? path : "");
    a.add(" HTTP/1.0\r\n");
    a.add(kUserAgentLine);
    const size_t credLen = credentials ? strnlen(credentials, kCredentialsSize - 1) : 0;
    if (credLen) {
        a.add("\r\n");
        a.add(kAuthorizationPrefix);
        if (a.ok) {
            const int n = base64_encode(credentials, credLen, out + a.len, size - a.len);
            if (n < 0)
                a.ok = false;
            else
                a.len += static_cast<size_t>(n);
        }
    }
    a.add("\r\n\r\n");
    if (!a.ok) {
        explicit_bzero(out, a.len);
        out[0] = '\0';
        return -1;
    }
    return static_cast<int>(a.len);
}

void HttpRequest::settle_from_outside(int32_t state)
{
    if (settled_.exchange(true, std::memory_order_acq_rel))
        return;  // the receiver's outcome stands
    state_.store(state, std::memory_order_release);
    std::lock_guard lock(socket_mutex_);
    if (socket_)
        shutdown(socket_.get(), SHUT_RDWR);
}

void HttpRequest::close_socket()
{
    std::lock_guard lock(socket_mutex_);
    socket_.reset();
}

// The receiver thread: one receive, then the classification. It owns its
// request together with the client, so it may outlive both the client and
// the caller's interest.
struct HttpReceiver {
    static void receive_reply(std::shared_ptr<HttpRequest> r)
    {
        int fd;
        {
            std::lock_guard lock(r->socket_mutex_);
            fd = r->socket_.get();  // only this thread closes it
        }
        ssize_t n = -1;
        pollfd p{fd, POLLIN, 0};
        int ready;
        do
            ready = poll(&p, 1, kHttpReceiveLimitMs);
        while (ready < 0 && errno == EINTR);
        if (ready > 0) {
            do
                n = recv(fd, r->buffer_, kHttpReplyMax, 0);
            while (n < 0 && errno == EINTR);
        }
        r->close_socket();
        publish(*r, n);
        r->running_.store(false, std::memory_order_release);
    }

    // Only a receiver that settles the request first publishes. The buffer
    // is its own until then: callers read it only after a state that the
    // receiver set.
    static void publish(HttpRequest& r, ssize_t n)
    {
        ReplyVerdict v{HttpFailed, 0};
        if (n < 0) {
            copy_text(r.buffer_, sizeof r.buffer_, kHttpTextNoReceive);
        } else {
            r.buffer_[n] = '\0';
            v = classify_reply(std::string_view(r.buffer_, static_cast<size_t>(n)));
            // "BoardID" without a value word: the request stays unsettled,
            // so the caller's wait() ends it with its time-out.
            if (v.state == HttpWaiting)
                return;
        }
        if (r.settled_.exchange(true, std::memory_order_acq_rel))
            return;
        if (v.state == HttpBoardId)
            g_boardId.store(v.board_id);
        r.state_.store(v.state, std::memory_order_release);
    }
};

HttpGetClient::HttpGetClient() : request_(std::make_shared<HttpRequest>())
{
    // No request yet: a wait() on a fresh client times out from now on.
    request_->start_ms_.store(clock_source().now_ms());
}

HttpGetClient::~HttpGetClient() = default;

void HttpGetClient::fail(const char* text)
{
    copy_text(request_->buffer_, sizeof request_->buffer_, text);
    request_->settled_.store(true);
    request_->state_.store(HttpFailed, std::memory_order_release);
}

void HttpGetClient::cancel()
{
    if (request_->state() == HttpWaiting)
        request_->settle_from_outside(HttpStopped);
}

void HttpGetClient::get(const char* host, const char* path, const char* credentials)
{
    cancel();
    request_ = std::make_shared<HttpRequest>();
    HttpRequest& r = *request_;
    // A failure before the send is judged against this start, so wait()
    // reports it rather than a time-out.
    r.start_ms_.store(clock_source().now_ms());
    if (!host)
        host = "";
    if (!path)
        path = "";

    if (strnlen(path, kHttpMaxTextLength + 1) > kHttpMaxTextLength ||
        strnlen(host, kHttpMaxTextLength + 1) > kHttpMaxTextLength)
        return fail(kHttpTextTooLong);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return fail(kHttpTextNoHost);
    sockaddr_in server{};
    std::memcpy(&server, found->ai_addr, sizeof server);
    freeaddrinfo(found);
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(g_httpPort.load()));

    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd || bind_to_device_adapter(fd.get()) != 0)  // before it connects
        return fail(kHttpTextNoSocket);
    const int rc = connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server);
    if ((rc != 0 && (errno != EINPROGRESS || finish_connect(fd.get(), connect_limit_ms_) != 0)) ||
        !set_blocking(fd.get()))
        return fail(kHttpTextNoConnect);

    const int len = build_http_request(path, credentials, r.buffer_, sizeof r.buffer_);
    ssize_t sent = -1;
    if (len > 0) {
        do
            sent = send(fd.get(), r.buffer_, static_cast<size_t>(len), MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        // The request may carry the credentials.
        explicit_bzero(r.buffer_, static_cast<size_t>(len));
    }
    if (sent < 0)
        return fail(kHttpTextNoSend);

    r.start_ms_.store(clock_source().now_ms());
    {
        std::lock_guard lock(r.socket_mutex_);
        r.socket_ = std::move(fd);
    }
    r.running_.store(true);
    try {
        std::thread(HttpReceiver::receive_reply, request_).detach();
    } catch (const std::system_error&) {
        r.running_.store(false);
        r.close_socket();
        fail(kHttpTextNoReceive);
    }
}

bool HttpGetClient::wait(uint32_t timeout_ms)
{
    HttpRequest& r = *request_;
    if (clock_source().now_ms() - r.start_ms_.load() > timeout_ms)
        r.settle_from_outside(HttpTimedOut);
    return r.state() != HttpWaiting;
}
