#pragma once
// When the device gives no answer: which link of the way to it is broken,
// as one line with what mends it. The facts are gathered in the order of
// the links, and the first broken one is named.
#include <string>

#include "upgrade/core/device.h"

enum class EchoFact { Answered, Silent, Unknown };

struct LinkFacts {
    std::string device;        // the device's address ("192.168.0.1")
    std::string adapter;       // the PC's adapter towards it; "" when the PC has none that is up
    bool carrier = false;      // the adapter has a link
    bool onSubnet = false;     // the PC has an address on the device's subnet on that adapter
    bool arpAnswered = false;  // the kernel holds the device's MAC after the attempt
    EchoFact echo = EchoFact::Unknown;
    // The PC's firewall may drop the device's answers (whoever checks the
    // ruleset sets it): named instead of the LAN port once echo answers.
    bool firewallMayDrop = false;
    // What the firewall's check says of it, said in its place when given.
    std::string firewallNote;
};

// The first broken link, one line ending in what mends it. When every link
// up to echo holds, the last one is named: the firewall where facts say it
// may drop the answers, else TFTP itself (is this the device's LAN port?).
std::string broken_link_line(const LinkFacts& facts);

// The address the PC could take on the device's /24 (".100", or ".99" when
// that is the device's own). "" for a text that is no IPv4 address.
std::string suggested_pc_address(const std::string& device);

// The facts of the PC's tables about the device's address, on its chosen
// adapter (--interface) or else the candidate that holds an address on its subnet,
// the only one with a carrier, or the first. One ICMP echo (a second at
// most) is sent only when every link before it holds.
LinkFacts gather_link_facts(const Device& device);

// One ICMP echo request to device, and up to a second for its answer.
EchoFact echo_once(const std::string& device);

// broken_link_line of the facts about the device now.
std::string device_link_note(const Device& device);
