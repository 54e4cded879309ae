// The requests of lanflash-net as text, and what a run may ask for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <string>

#include "common/net_request.h"
#include "netpriv/checks.h"

namespace {

// The result of inet_pton is not looked at, so text has to be a valid dotted quad. The address
// comes back in network byte order.
in_addr ip(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

// Formatting a parsed request must give back the very same text, so each request here has one
// spelling only. The second list holds near misses of those spellings.
TEST(NetRequest, EveryFormReadsBackAndNothingElseParses)
{
    for (const char* text :
         {"device 192.168.0.1", "adapter 3", "socket icmp", "socket tftp-server",
          "socket adapter-udp 0", "socket adapter-packet 2054", "socket adapter-packet 2054 7",
          "address add 192.168.0.99 24 30", "address remove 192.168.0.99 24", "neighbour forget",
          "conntrack add", "firewall dropping 69", "firewall allow 69 61112", "firewall remove"}) {
        // A new request for each text, so that no field left from the previous one can make the
        // round trip succeed.
        NetRequest r;
        ASSERT_TRUE(parse_net_request(text, &r)) << text;
        EXPECT_EQ(format_net_request(r), text);
    }
    // Mostly one fault per text: a stray space, a leading zero, a missing or extra word, or a
    // number just out of range. Port 65536 is one more than 16 bits hold, and prefix 33 is one
    // more than an IPv4 address has bits.
    for (const char* text : {"",
                             "device",
                             "device 192.168.0.1 ",
                             " device 192.168.0.1",
                             "device  192.168.0.1",
                             "device 192.168.000.1",
                             "device 192.168.0.1\n",
                             "adapter 0",
                             "adapter 03",
                             "adapter -3",
                             "adapter 99999999999",
                             "socket",
                             "socket raw",
                             "socket icmp 1",
                             "socket adapter-udp 65536",
                             "socket adapter-packet 2054 0",
                             "socket adapter-packet 2054 07",
                             "socket adapter-packet 2054 7 7",
                             "address add 192.168.0.99 33 30",
                             "address add 192.168.0.99 24",
                             "address remove 192.168.0.99",
                             "neighbour",
                             "neighbour forget all",
                             "firewall allow",
                             "firewall allow 69 61112 22",
                             "firewall dropping 0",
                             "firewall dropping 69 70",
                             "conntrack",
                             "Device 192.168.0.1"}) {
        NetRequest r;
        EXPECT_FALSE(parse_net_request(text, &r)) << '"' << text << '"';
    }
    // The length is given because the plain constructor would stop at the NUL and leave the valid
    // "conntrack add". Those are 13 characters; the NUL and the x make 15.
    const std::string nul("conntrack add\0x", 15);
    NetRequest r;
    EXPECT_FALSE(parse_net_request(nul, &r));
}

// One request judged against two sessions. Both expected results are 0 for allowed or a negative
// errno.
struct CheckCase {
    const char* what;
    const char* request;
    int fresh;   // before device and adapter are chosen
    int chosen;  // device 192.168.0.1, adapter 2, 192.168.0.99/24 added last
};

// Before the choice, a request that depends on it mostly gets -EINVAL, as there is nothing to
// measure it against; removing an address gets -EPERM, as none was added. After the choice, what
// falls outside it gets -EPERM. Frames other than ARP get -EOPNOTSUPP in both sessions.
TEST(NetChecks, OnlyWhatTheRunNeeds)
{
    const CheckCase cases[] = {
        {"a device", "device 192.168.0.1", 0, 0},
        {"another device", "device 192.168.0.2", 0, -EPERM},
        {"a device on loopback", "device 127.0.0.1", -EPERM, -EPERM},
        {"a multicast device", "device 224.0.0.1", -EPERM, -EPERM},
        {"the adapter", "adapter 2", 0, 0},
        {"another adapter", "adapter 3", 0, -EPERM},
        {"icmp", "socket icmp", 0, 0},
        {"port 69", "socket tftp-server", 0, 0},
        {"udp on the adapter", "socket adapter-udp 40000", -EINVAL, 0},
        {"a privileged port on the adapter", "socket adapter-udp 22", -EINVAL, -EPERM},
        {"ARP on the chosen adapter", "socket adapter-packet 2054", -EINVAL, 0},
        {"ARP on a named adapter", "socket adapter-packet 2054 2", 0, 0},
        {"ARP on another adapter after the choice", "socket adapter-packet 2054 3", 0, -EPERM},
        {"IPv4 frames", "socket adapter-packet 2048", -EOPNOTSUPP, -EOPNOTSUPP},
        {"IPv4 frames on a named adapter", "socket adapter-packet 2048 2", -EOPNOTSUPP,
         -EOPNOTSUPP},
        {"an address in the subnet", "address add 192.168.0.98 24 30", -EINVAL, 0},
        {"a narrower prefix", "address add 192.168.0.14 28 30", -EINVAL, 0},
        {"a narrower subnet without the device", "address add 192.168.0.98 28 30", -EINVAL, -EPERM},
        {"an address outside the subnet", "address add 192.168.1.98 24 30", -EINVAL, -EPERM},
        {"a wider subnet", "address add 192.168.1.98 16 30", -EINVAL, -EPERM},
        {"the device's own address", "address add 192.168.0.1 24 30", -EINVAL, -EPERM},
        {"the subnet's broadcast", "address add 192.168.0.255 24 30", -EINVAL, -EPERM},
        {"the subnet itself", "address add 192.168.0.0 24 30", -EINVAL, -EPERM},
        {"a lasting address", "address add 192.168.0.98 24 31", -EINVAL, -EPERM},
        {"no lifetime", "address add 192.168.0.98 24 0", -EINVAL, -EPERM},
        {"the address added", "address remove 192.168.0.99 24", -EPERM, 0},
        {"an address not added", "address remove 192.168.0.100 24", -EPERM, -EPERM},
        {"the added address, other prefix", "address remove 192.168.0.99 25", -EPERM, -EPERM},
        {"the device's neighbour entry", "neighbour forget", -EINVAL, 0},
        {"the conntrack table", "conntrack add", 0, 0},
        {"the firewall question", "firewall dropping 61112", -EINVAL, 0},
        {"our two ports", "firewall allow 69 61112", -EINVAL, 0},
        {"ssh", "firewall allow 22", -EINVAL, -EPERM},
        {"one of ours and another", "firewall allow 69 53", -EINVAL, -EPERM},
        {"the question for another port", "firewall dropping 80", -EINVAL, -EPERM},
        {"undoing the firewall", "firewall remove", 0, 0},
    };
    const NetSession fresh;
    NetSession chosen;
    chosen.hasDevice = true;
    chosen.device = ip("192.168.0.1");
    chosen.adapter = 2;
    chosen.hasAdded = true;
    chosen.added = ip("192.168.0.99");
    chosen.addedPrefix = 24;
    for (const CheckCase& c : cases) {
        NetRequest r;
        // Parsing has to succeed first, so that a refusal below comes from the check and not from
        // a misspelt case.
        ASSERT_TRUE(parse_net_request(c.request, &r)) << c.request;
        EXPECT_EQ(check_net_request(fresh, r), c.fresh) << c.what;
        EXPECT_EQ(check_net_request(chosen, r), c.chosen) << c.what;
    }
}

}  // namespace
