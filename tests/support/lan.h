#pragma once
// Peers on a link of the test's own: a network namespace joined to the
// test's private namespace by a veth pair, with whatever addresses a case
// needs on either end. Only for network test binaries (netns_main.cpp).
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

class LanPeer {
public:
    // Our end gets pc_cidrs ("192.168.0.100/24", in this order), the peer's
    // end "eth0" peer_cidrs, then the peer runs each of peer_routes
    // ("192.168.0.0/24 dev eth0"). With pc_up false our end stays down.
    LanPeer(const std::vector<std::string>& pc_cidrs, const std::vector<std::string>& peer_cidrs,
            const std::vector<std::string>& peer_routes = {}, bool pc_up = true);
    ~LanPeer();
    LanPeer(const LanPeer&) = delete;
    LanPeer& operator=(const LanPeer&) = delete;

    bool ok() const { return ok_; }
    const std::string& pc_interface() const { return pcIf_; }
    uint32_t pc_index() const;
    // Runs argv inside the peer's namespace and waits; exit status or -1.
    int run(const std::vector<std::string>& argv);
    // Sends one UDP datagram from inside the peer's namespace, from the
    // peer's address `from` when given (one of its own). True when sent.
    bool send_udp(const std::string& to, uint16_t port, const std::string& bytes,
                  const std::string& from = "");

private:
    std::string name_;
    std::string pcIf_;
    bool ok_ = false;
};

// Output and exit status of a program run to its end.
struct Captured {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// A program started with its standard output and error caught.
class CapturedRun {
public:
    // Starts argv (no shell, looked up in PATH when it has no slash).
    explicit CapturedRun(const std::vector<std::string>& argv);
    ~CapturedRun();
    CapturedRun(const CapturedRun&) = delete;
    CapturedRun& operator=(const CapturedRun&) = delete;
    pid_t pid() const { return pid_; }
    // Waits for the end.
    Captured finish();

private:
    pid_t pid_ = -1;
    std::string dir_;
};

// Runs argv to its end.
Captured capture(const std::vector<std::string>& argv);
// Whether a UDP socket of this namespace is bound to port, waiting up to
// timeout_ms.
bool wait_for_udp_port(uint16_t port, int timeout_ms);
