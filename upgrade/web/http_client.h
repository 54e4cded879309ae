#pragma once
// Minimal HTTP/1.0 GET client for the device's web server: one request, Basic
// authorization from the caller's credentials, one receive on a receiver thread of its
// own, and a classification of the reply that the caller polls with wait().
//
// Each request lives in an HttpRequest that the client and the receiver
// thread own together, so a receiver that outlives its caller (nobody waits
// for the save-to-flash reply; a timed-out board page may still arrive) works
// on valid storage whatever the caller does with the client.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/unique_fd.h"

enum HttpState : int32_t {
    HttpWaiting = 0,       // request built; from the send on the reply is awaited
    HttpFailed = 2,        // request not made or reply not received; buffer has the text
    HttpStopped = 3,       // a newer request on the same client stopped this one
    HttpTimedOut = 4,      // wait() found its time-out passed since the send
    HttpUnauthorized = 5,  // "Unauthorized" or "Authentication failed", no "BoardID"
    HttpBoardId = 6,       // the reply carried a board id, now in g_boardId
    HttpOtherReply = 7,    // any other reply, an empty one included
};

// Board id of the last reply that carried one; written before that reply's
// state becomes HttpBoardId. Start value 0.
extern std::atomic<int32_t> g_boardId;

constexpr size_t kHttpReplyMax = 80000;     // one receive takes at most this
constexpr size_t kHttpMaxTextLength = 256;  // longest host and longest path
constexpr int kHttpPort = 80;
// How long get() waits for the device to accept the connection. get() runs on
// the user-interface thread for the save-to-flash request, so this is short;
// a device on the LAN answers in milliseconds, and this still covers two
// retransmissions of the connection request.
constexpr int kHttpConnectLimitMs = 4000;
// Real-time bound of a receiver that nobody stops: a device that reboots
// without closing the connection must not keep a thread forever.
constexpr int kHttpReceiveLimitMs = 120000;

// Test seam: the server port of later requests; 0 goes back to kHttpPort.
void set_http_port(int port);

// Failure texts, as they appear in the buffer with state HttpFailed.
inline constexpr char kHttpTextTooLong[] = "Host or URL string is too long.";
inline constexpr char kHttpTextNoHost[] = "Host was not found.";
inline constexpr char kHttpTextNoSocket[] = "Could not create HTTP socket";
inline constexpr char kHttpTextNoConnect[] = "Could not connect to server";
inline constexpr char kHttpTextNoSend[] = "Could not send URL request";
inline constexpr char kHttpTextNoReceive[] = "Could not receive server response";

// What a reply says: state is HttpBoardId (board_id valid), HttpUnauthorized,
// HttpOtherReply, or HttpWaiting for a reply that has "BoardID" but neither
// "VALUE" nor "value" (left for the caller's time-out). A "VALUE" without a
// quoted value after it gives HttpOtherReply: the reply came and names no
// board, so the caller need not wait for a time-out that changes nothing.
// Pure; len bytes of text, zero bytes included.
struct ReplyVerdict {
    int32_t state;
    int32_t board_id;
};
ReplyVerdict classify_reply(std::string_view text);

// Appends the request for path to out (room for size bytes), terminated.
// Returns its length, or -1 when it does not fit. Carries an Authorization
// line when credentials is not empty.
int build_http_request(const char* path, const char* credentials, char* out, size_t size);

// One request and its reply. The caller reads buffer() only after state()
// became HttpFailed, HttpUnauthorized, HttpBoardId or HttpOtherReply.
class HttpRequest {
public:
    int32_t state() const { return state_.load(std::memory_order_acquire); }
    const char* buffer() const { return buffer_; }
    // True from the start of the receiver thread until it has let go of the
    // socket and will touch nothing but its reference to this object.
    bool receiver_running() const { return running_.load(std::memory_order_acquire); }

private:
    friend class HttpGetClient;
    friend struct HttpReceiver;

    // Ends this request from outside as state (HttpStopped, HttpTimedOut) and
    // shuts the socket down so that a blocked receive returns; does nothing
    // when the request is settled already. Never blocks for more than a
    // socket call.
    void settle_from_outside(int32_t state);
    void close_socket();

    std::atomic<int32_t> state_{HttpWaiting};
    // Whoever sets this first decides how the request ends: the receiver with
    // its reply, or the caller with a stop or a time-out. Only the winner
    // writes the state (and g_boardId); a settled request never changes. A
    // reply with "BoardID" but no value word settles nothing.
    std::atomic<bool> settled_{false};
    std::atomic<bool> running_{false};
    std::atomic<uint32_t> start_ms_{0};
    // Guards the socket number against close and shutdown on two threads; a
    // closed number may be reused at once by another socket.
    std::mutex socket_mutex_;
    UniqueFd socket_;
    char buffer_[kHttpReplyMax + 1] = {};
};

// One request at a time, driven from one thread; its request may be watched
// from others.
class HttpGetClient {
public:
    HttpGetClient();
    // Does not wait for the receiver: it owns its request together with the
    // client and ends on its own.
    virtual ~HttpGetClient();
    HttpGetClient(const HttpGetClient&) = delete;
    HttpGetClient& operator=(const HttpGetClient&) = delete;

    // Sends GET path to host (name or dotted IPv4) on port 80 and returns once
    // the receiver thread runs, or at once with HttpFailed. A previous request
    // of this client that still waits is stopped first (HttpStopped).
    // credentials ("name:password", nullptr or "" for none) go into its
    // Authorization line.
    void get(const char* host, const char* path, const char* credentials = nullptr);
    // Never blocks. When more than timeout_ms passed since the send and the
    // request is not settled yet, it ends as HttpTimedOut and a receiver
    // still waiting is stopped; a reply that settled it first keeps its state.
    // True when the state is not HttpWaiting.
    bool wait(uint32_t timeout_ms);
    // Stops a request that still waits (HttpStopped), as a newer get() would.
    void cancel();

    int32_t state() const { return request_->state(); }
    // Failure text or reply; see HttpRequest.
    const char* buffer() const { return request_->buffer(); }
    // The current request, for watching it after the client moved on.
    std::shared_ptr<const HttpRequest> request() const { return request_; }

    // Test seam: the connect bound of later get() calls, in milliseconds.
    void set_connect_limit(int ms) { connect_limit_ms_ = ms; }

private:
    void fail(const char* text);

    std::shared_ptr<HttpRequest> request_;
    int connect_limit_ms_ = kHttpConnectLimitMs;
};
