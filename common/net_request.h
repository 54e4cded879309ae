#pragma once
// The requests that upgrade sends to lanflash-net, the small program that
// holds the network capabilities, and their replies. One request or reply is
// one message of a SOCK_SEQPACKET socket pair: words separated by single
// spaces, printable ASCII only. A reply begins with "ok" or with
// "refused"/"failed" and a positive errno; an opened socket rides along
// with its "ok" (SCM_RIGHTS).
//
//   device A.B.C.D                 the device of this run (once)
//   adapter N                      the chosen adapter's interface index (once)
//   socket icmp                    a raw ICMP socket
//   socket tftp-server             UDP bound to port 69 on every address
//   socket adapter-udp PORT        UDP bound to PORT on the chosen adapter only
//   socket adapter-packet TYPE [N] a packet socket for ARP (TYPE 2054) on the chosen
//                                  adapter, or on Ethernet adapter N (the ARP probe
//                                  that finds the device's adapter, before the choice)
//   address add A.B.C.D PREFIX SECONDS    temporary address on the adapter
//   address remove A.B.C.D PREFIX         only the one last added
//   neighbour forget               the device's learnt neighbour entry
//   conntrack add                  the TFTP conntrack helper table
//   firewall dropping PORT         which input chains would drop the device
//   firewall allow PORT [PORT]     accept rules for the device to those ports
//   firewall remove                the table and the accept rules go
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <vector>

// Longest message either side sends; a longer one is refused unread.
constexpr size_t kNetMessageMax = 4096;

enum class NetOp {
    Device,
    Adapter,
    Socket,
    AddressAdd,
    AddressRemove,
    NeighbourForget,
    ConntrackAdd,
    FirewallDropping,
    FirewallAllow,
    FirewallRemove,
};

enum class NetSocketKind { Icmp, TftpServer, AdapterUdp, AdapterPacket };

struct NetRequest {
    NetOp op = NetOp::Device;
    NetSocketKind socket = NetSocketKind::Icmp;
    in_addr address{};            // device, or the temporary address
    uint32_t number = 0;          // adapter index, port, ethertype, or lifetime in seconds
    uint32_t onAdapter = 0;       // the adapter of a packet socket; 0: the chosen one
    int prefix = 0;               // of the temporary address
    std::vector<uint16_t> ports;  // firewall dropping/allow
};

// Reads one request. False for anything that is not exactly one of the forms
// above (numbers in decimal without sign or leading zeros, addresses in
// dotted quad).
bool parse_net_request(std::string_view text, NetRequest* out);

// The text of a request, as parse_net_request reads it back.
std::string format_net_request(const NetRequest& request);
