#pragma once
// A scripted stand-in for the datagram socket under the TFTP transport: the
// test queues what the "server" answers (datagrams with their source, and
// receive time-outs) and reads back every packet the client sent, with the
// number of time-outs that preceded it. A responder may answer each packet as
// it is sent, which makes a whole server in a few lines.
//
// When the script runs dry the fake requests a stop on its stop source, which
// the test installs as the client thread's stop token: a client that would
// wait forever returns instead.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "common/stop.h"
#include "tests/support/virtual_clock.h"
#include "upgrade/tftp/transport.h"

namespace tftptest {

constexpr uint32_t kDeviceIp = 0xC0A80001;  // 192.168.0.1
constexpr uint32_t kOtherIp = 0xC0A80002;   // 192.168.0.2
constexpr uint16_t kTid = 3456;             // the server's transfer port
constexpr int32_t kHandle = 7;

inline std::string be16(uint32_t v)
{
    return std::string{static_cast<char>((v >> 8) & 0xff), static_cast<char>(v & 0xff)};
}
inline std::string request(int op, const std::string& name, const std::string& mode)
{
    return be16(op) + name + std::string(1, '\0') + mode + std::string(1, '\0');
}
inline std::string rrq(const std::string& name, const std::string& mode = "octet")
{
    return request(1, name, mode);
}
inline std::string wrq(const std::string& name, const std::string& mode = "octet")
{
    return request(2, name, mode);
}
inline std::string data(uint32_t block, const std::string& payload)
{
    return be16(3) + be16(block) + payload;
}
inline std::string ack(uint32_t block) { return be16(4) + be16(block); }
inline std::string error(uint32_t code, const std::string& message)
{
    return be16(5) + be16(code) + message + std::string(1, '\0');
}

class ScriptedNet final : public DatagramIo {
public:
    struct Sent {
        std::string bytes;
        NetAddr to;
        int32_t t;  // receive time-outs since the last datagram handed out
    };
    using Responder = std::function<void(ScriptedNet&, const std::string& sent)>;

    // Queues a datagram from ip:port; advance_ms moves the virtual clock when
    // it is handed out (to make a stream of stray datagrams take time).
    void reply(std::string bytes, uint16_t port = kTid, uint32_t ip = kDeviceIp,
               uint32_t advance_ms = 0)
    {
        std::lock_guard lock(m_);
        events_.push_back(
            Event{Kind::Datagram, 1, std::move(bytes), NetAddr{ip, port}, advance_ms});
    }
    // Queues n receive time-outs (100 ms of virtual time each).
    void timeouts(int32_t n)
    {
        std::lock_guard lock(m_);
        if (n > 0)
            events_.push_back(Event{Kind::Timeout, n, {}, {}, 0});
    }
    // Requests the stop when the script reaches this point.
    void stop_here()
    {
        std::lock_guard lock(m_);
        events_.push_back(Event{Kind::Stop, 1, {}, {}, 0});
    }
    // Waits inside the receive until the client thread's stop is requested
    // (from another thread), then goes on with the script.
    void block_until_stopped()
    {
        std::lock_guard lock(m_);
        events_.push_back(Event{Kind::Block, 1, {}, {}, 0});
    }

    void set_responder(Responder r) { responder_ = std::move(r); }
    void set_clock(VirtualClock* c) { clock_ = c; }
    std::stop_source& stopper() { return stopper_; }

    // What the client did.
    std::vector<Sent> sent;
    int opens = 0;
    int closes = 0;
    int recvs = 0;
    std::atomic<bool> blocked{false};  // a Block event is being waited in
    bool ran_dry = false;

    std::vector<std::string> sent_bytes() const
    {
        std::vector<std::string> out;
        for (const Sent& s : sent)
            out.push_back(s.bytes);
        return out;
    }
    std::vector<int32_t> sent_times() const
    {
        std::vector<int32_t> out;
        for (const Sent& s : sent)
            out.push_back(s.t);
        return out;
    }

    int32_t open(const NetAddr*) override
    {
        ++opens;
        return kHandle;
    }
    void close(int32_t) override { ++closes; }

    int32_t send(int32_t handle, const uint8_t* p, int32_t length, const NetAddr& to) override
    {
        if (handle != kHandle)
            return -1;
        std::string bytes(reinterpret_cast<const char*>(p), static_cast<size_t>(length));
        sent.push_back(Sent{bytes, to, t_});
        if (responder_)
            responder_(*this, bytes);
        return length;
    }

    int32_t recv(int32_t handle, uint8_t* buffer, int32_t capacity, NetAddr* from) override
    {
        ++recvs;
        if (handle != kHandle)
            return -1;
        for (;;) {
            std::unique_lock lock(m_);
            if (events_.empty()) {
                ran_dry = true;
                stopper_.request_stop();
                return -1;
            }
            Event& e = events_.front();
            switch (e.kind) {
            case Kind::Stop:
                events_.pop_front();
                stopper_.request_stop();
                continue;
            case Kind::Block: {
                events_.pop_front();
                blocked = true;
                std::condition_variable_any cv;
                cv.wait(lock, ::thread_stop_token(), [] { return false; });
                blocked = false;
                continue;
            }
            case Kind::Timeout:
                if (--e.count == 0)
                    events_.pop_front();
                ++t_;
                if (clock_)
                    clock_->advance(100);
                return -1;
            case Kind::Datagram: {
                Event d = std::move(e);
                events_.pop_front();
                if (clock_ && d.advance_ms)
                    clock_->advance(d.advance_ms);
                t_ = 0;
                const int32_t n = std::min<int32_t>(capacity, static_cast<int32_t>(d.bytes.size()));
                std::copy(d.bytes.begin(), d.bytes.begin() + n, buffer);
                *from = d.from;
                return n;
            }
            }
        }
    }

private:
    enum class Kind { Datagram, Timeout, Stop, Block };
    struct Event {
        Kind kind;
        int32_t count;
        std::string bytes;
        NetAddr from;
        uint32_t advance_ms;
    };
    std::mutex m_;
    std::deque<Event> events_;
    Responder responder_;
    VirtualClock* clock_ = nullptr;
    std::stop_source stopper_;
    int32_t t_ = 0;
};

}  // namespace tftptest
