#pragma once
// A scripted ICMP socket for the probe's unit tests. Each wait of the probe
// takes the next step of the script (or the default step once the script is
// used up) and moves the virtual clock by the time the step takes; answers
// are built from the request last sent, as the device's kernel would.
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <stop_token>
#include <vector>

#include "common/icmp_socket.h"
#include "tests/support/virtual_clock.h"
#include "upgrade/core/shared.h"

enum class Step {
    Answer,          // the device's echo reply, `after` ms into the wait
    Silence,         // nothing for the whole wait
    Fail,            // the wait itself fails (EIO)
    ReceiveFails,    // readable, but the receive fails (EIO)
    Stop,            // a stop request wakes the wait
    AnswerAndStop,   // an answer arrives together with a stop request
    SilenceAndStop,  // the wait runs out while a stop request is made
    // Datagrams that are not the device's answer:
    OwnRequest,   // our request itself (type 8), as a raw socket sees on loopback
    Unreachable,  // an ICMP error (type 3) from the device
    OtherId,      // an echo reply with an identifier we never sent
    OtherSeq,     // an echo reply with a sequence we never sent
    OtherSource,  // our reply, but from another host
    Truncated,    // an echo reply cut before its timestamp
};

struct ScriptStep {
    Step step;
    uint32_t after = 1;  // ms into the wait at which a datagram arrives
};

class FakeIcmp final : public IcmpChannel {
public:
    static constexpr int32_t kKernelId = 0x4d2a;
    static constexpr uint8_t kTtl = 64;

    FakeIcmp(VirtualClock& clock, bool raw) : clock_(clock), raw_(raw)
    {
        inet_pton(AF_INET, "192.168.0.1", &device_);
        inet_pton(AF_INET, "192.168.0.2", &other_);
    }

    std::deque<ScriptStep> script;
    ScriptStep whenDone{Step::Silence};
    std::stop_source* stop = nullptr;  // for the Stop steps
    std::atomic<TransferPhase>* phase = nullptr;
    int failSends = 0;  // the next sends that fail (ENETUNREACH)

    std::vector<std::vector<uint8_t>> given;  // requests as the probe built them
    std::vector<uint32_t> waits;              // ms asked for by each wait
    std::vector<int32_t> phases;              // the phase word at each wait, changes only

    bool with_ip_header() const override { return raw_; }
    int32_t kernel_echo_id() const override { return raw_ ? -1 : kKernelId; }

    int32_t send_to(const void* msg, size_t len, const sockaddr_in& to) override
    {
        const auto* p = static_cast<const uint8_t*>(msg);
        given.emplace_back(p, p + len);
        if (failSends > 0) {
            --failSends;
            errno = ENETUNREACH;
            return -1;
        }
        wire_.assign(p, p + len);
        if (!raw_ && wire_.size() >= 8) {  // the kernel's identifier
            wire_[4] = static_cast<uint8_t>(kKernelId >> 8);
            wire_[5] = static_cast<uint8_t>(kKernelId);
        }
        sentTo_ = to.sin_addr;
        return static_cast<int32_t>(len);
    }

    int32_t wait_readable(uint32_t ms) override
    {
        waits.push_back(ms);
        if (phase && (phases.empty() || phases.back() != static_cast<int32_t>(phase->load())))
            phases.push_back(static_cast<int32_t>(phase->load()));
        ScriptStep s = whenDone;
        if (!script.empty()) {
            s = script.front();
            script.pop_front();
        }
        switch (s.step) {
        case Step::Silence:
            clock_.advance(ms);
            return kIcmpSilent;
        case Step::SilenceAndStop:
            clock_.advance(ms);
            stop->request_stop();
            return kIcmpSilent;
        case Step::Fail:
            errno = EIO;
            return kIcmpWaitFailed;
        case Step::Stop:
            stop->request_stop();
            return kIcmpStopped;
        case Step::ReceiveFails:
            clock_.advance(s.after);
            receiveFails_ = true;
            return kIcmpReadable;
        default:
            break;
        }
        clock_.advance(s.after);
        if (s.step == Step::AnswerAndStop)
            stop->request_stop();
        pending_ = datagram(s.step);
        return kIcmpReadable;
    }

    int32_t receive(uint8_t* buf, size_t cap, sockaddr_in* from, int32_t* ttl) override
    {
        if (receiveFails_) {
            receiveFails_ = false;
            errno = EIO;
            return -1;
        }
        if (!pending_) {
            errno = EAGAIN;
            return -1;
        }
        const size_t n = std::min(cap, pending_->bytes.size());
        std::memcpy(buf, pending_->bytes.data(), n);
        *from = sockaddr_in{};
        from->sin_family = AF_INET;
        from->sin_addr = pending_->from;
        *ttl = raw_ ? -1 : kTtl;
        pending_.reset();
        return static_cast<int32_t>(n);
    }

    // An echo reply to the last request on the wire, in this socket's form.
    std::vector<uint8_t> reply_bytes(std::vector<uint8_t> icmp) const
    {
        icmp[2] = icmp[3] = 0;
        const uint16_t sum = inet_checksum(icmp.data(), icmp.size());
        std::memcpy(&icmp[2], &sum, 2);
        if (!raw_)
            return icmp;
        std::vector<uint8_t> ip(20, 0);
        ip[0] = 0x45;
        const size_t total = 20 + icmp.size();
        ip[2] = static_cast<uint8_t>(total >> 8);
        ip[3] = static_cast<uint8_t>(total);
        ip[8] = kTtl;
        ip[9] = IPPROTO_ICMP;
        std::memcpy(&ip[12], &device_, 4);
        ip.insert(ip.end(), icmp.begin(), icmp.end());
        return ip;
    }

private:
    struct Datagram {
        std::vector<uint8_t> bytes;
        in_addr from;
    };

    std::optional<Datagram> datagram(Step step) const
    {
        std::vector<uint8_t> icmp = wire_;
        in_addr from = device_;
        icmp[0] = 0;
        switch (step) {
        case Step::OwnRequest:
            icmp[0] = 8;
            break;
        case Step::Unreachable:
            icmp.assign(8, 0);
            icmp[0] = 3;
            icmp[1] = 1;
            icmp.insert(icmp.end(), wire_.begin(), wire_.end());
            break;
        case Step::OtherId:
            icmp[5] ^= 0x40;
            break;
        case Step::OtherSeq:
            icmp[7] ^= 0x40;
            break;
        case Step::OtherSource:
            from = other_;
            break;
        case Step::Truncated:
            icmp.resize(12);
            break;
        default:
            break;
        }
        return Datagram{reply_bytes(icmp), from};
    }

    VirtualClock& clock_;
    bool raw_;
    in_addr device_{};
    in_addr other_{};
    in_addr sentTo_{};
    std::vector<uint8_t> wire_ = std::vector<uint8_t>(45, 0);
    std::optional<Datagram> pending_;
    bool receiveFails_ = false;
};
