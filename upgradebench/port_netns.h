#pragma once
// A port of the bench and its network namespace: what the port was in the
// namespace it came from (addresses, up state), a namespace of its own made
// and removed as `ip netns` does (a bind mount under /run/netns), the moves
// there and back, and a record under /run that lets the next bench put back
// a port that a killed one left. Results are 0 or a negative errno; a
// sentence for the person goes into *problem.
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "common/unique_fd.h"

// The prefix of the bench's namespaces; the port's name follows.
inline constexpr char kBenchNetnsPrefix[] = "lanflash-bench-";

struct PortAddress {
    in_addr local{};
    int prefix = 32;
    in_addr broadcast{};  // INADDR_ANY: none
    std::string label;
};

struct PortOrigin {
    std::string name;
    std::string mac;  // "02:00:00:00:00:01"
    bool up = false;
    std::vector<PortAddress> addresses;  // IPv4, as listed
    uint64_t netnsInode = 0;             // the namespace it came from
};

// The port as the current namespace holds it: an Ethernet adapter (no
// loopback, wireless adapter, bridge, bond or port of one).
int read_port(const std::string& name, PortOrigin& out, std::string* problem);

// The record's text and back.
std::string origin_record(const PortOrigin& o);
bool parse_origin_record(const std::string& text, PortOrigin& out);

// The inode of the current thread's network namespace.
uint64_t current_netns_inode();
// Runs f in a thread that joins the namespace nsFd; f's result, or -errno
// when it cannot join.
int in_netns(int nsFd, int (*f)(void*), void* arg);

// Makes /run/netns/<name> and a new namespace mounted there; its fd in out.
int create_named_netns(const std::string& name, UniqueFd& out);
int open_named_netns(const std::string& name, UniqueFd& out);
// Unmounts and removes /run/netns/<name>; a missing one is no error.
int remove_named_netns(const std::string& name);
// The names under /run/netns that begin with prefix.
std::vector<std::string> named_netns_with(const std::string& prefix);

// Moves the link called name from the namespace of fromFd (-1: the
// current one) into the namespace toFd.
int move_link(int fromFd, const std::string& name, int toFd);
// In the namespace nsFd: brings lo and the link up.
int bring_up_in(int nsFd, const std::string& name);
// In the current namespace: the port's addresses and up state as o says.
int restore_port(const PortOrigin& o);
// The MAC address of the neighbour at addr on the link name in nsFd; "" when
// unknown.
std::string neighbour_mac_in(int nsFd, const std::string& name, in_addr addr);
