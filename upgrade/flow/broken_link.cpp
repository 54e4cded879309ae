/*
 * Explains a silent device by naming the first broken link on the way to it. gather_link_facts
 * walks from adapter to carrier, subnet, ARP and echo, and returns at the first that fails,
 * leaving the later facts at their defaults. broken_link_line tests the facts in the same order,
 * so the two must be changed together. device_link_note joins them and adds the firewall's note in
 * between.
 */
#include "upgrade/flow/broken_link.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <vector>

#include "common/adapters.h"
#include "common/icmp_socket.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/watchdog.h"
#include "upgrade/tftp/echo_probe.h"

namespace {

constexpr uint32_t kEchoWaitMs = 1000;  // a device that answers ARP answers echo at once

// Entry states in which the kernel has heard the device's MAC.
constexpr int kHeardStates =
    NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;

// A chosen adapter is final: if it is not in the list, no other replaces it. Without a choice, and
// with no adapter on the subnet, two adapters of which only the second has a carrier give the
// second; if both have one, the first in the list is taken. The result points into list.
const Adapter* towards(const std::vector<Adapter>& list, in_addr device, int32_t chosen)
{
    for (const Adapter& a : list)
        if (chosen >= 0 && a.index == static_cast<uint32_t>(chosen))
            return &a;
    if (chosen >= 0)
        return nullptr;  // the chosen adapter is gone or down
    for (const Adapter& a : list)
        if (on_subnet_of(a, device))
            return &a;
    const Adapter* carrying = nullptr;
    int withCarrier = 0;
    // Keeps the first adapter with a carrier; a second one raises the count to 2, and the check
    // below then drops the choice as ambiguous.
    for (const Adapter& a : list)
        if (a.carrier && ++withCarrier == 1)
            carrying = &a;
    if (withCarrier == 1)
        return carrying;
    return list.empty() ? nullptr : &list.front();
}

EchoFact echo_to(in_addr device)
{
    IcmpSocket sock;
    // Trouble on the PC's own side gives Unknown, not Silent, because Silent makes
    // broken_link_line say that the device may still be starting.
    if (sock.open(IcmpKind::Any) != 0)
        return EchoFact::Unknown;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = device;
    EchoMatch match;
    match.device = device;
    // Both values come from the opened socket, so they are read after open() and before the
    // request is sent.
    match.with_ip_header = sock.with_ip_header();
    match.kernel_id = sock.kernel_echo_id();
    if (send_echo_request(sock, to, &match) < 0)
        return EchoFact::Unknown;
    // Eight waits of 125 ms make up the second. A packet that is not the awaited reply uses up one
    // turn, so the waiting stays bounded whatever else arrives.
    for (int i = 0; i < 8; ++i) {
        const int32_t ready = wait_for_reply(sock, kEchoWaitMs / 8);
        if (ready == kIcmpStopped || ready == kIcmpWaitFailed)
            return EchoFact::Unknown;
        EchoReply reply;
        if (ready == kIcmpReadable && receive_echo_reply(sock, match, &reply) == 1)
            return EchoFact::Answered;
    }
    return EchoFact::Silent;
}

}  // namespace

std::string suggested_pc_address(const std::string& device)
{
    in_addr a{};
    if (inet_pton(AF_INET, device.c_str(), &a) != 1)
        return "";
    const uint32_t host = ntohl(a.s_addr);
    const uint32_t pc = (host & 0xffffff00u) | ((host & 0xff) == 100 ? 99 : 100);
    const in_addr out{htonl(pc)};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &out, text, sizeof text);
    return text;
}

// The order of the tests carries the meaning: a fact after the first broken link may be a mere
// default, so testing arpAnswered before carrier would blame the device for an unplugged cable.
std::string broken_link_line(const LinkFacts& f)
{
    const std::string& dev = f.device;
    const std::string& ifc = f.adapter;
    if (ifc.empty())
        return "No Ethernet adapter of this PC is up: connect the cable to a LAN port of the "
               "device and switch the adapter on (sudo ip link set IFACE up).";
    if (!f.carrier)
        return "No carrier on " + ifc +
               ": connect the cable to a LAN port of the device and switch the device on.";
    if (!f.onSubnet)
        return "This PC has no address on the subnet of " + dev + " on " + ifc +
               ": add one with: sudo ip addr add " + suggested_pc_address(dev) + "/24 dev " + ifc;
    if (!f.arpAnswered)
        return "The device does not answer ARP for " + dev + " on " + ifc +
               ": check that it is switched on, cabled to " + ifc + " and has the address " + dev +
               ".";
    if (f.echo == EchoFact::Silent)
        return "The device at " + dev + " answers ARP on " + ifc +
               " but not ping: it may still be starting; wait a minute, or switch it off and "
               "on, and try again.";
    if (f.firewallMayDrop && !f.firewallNote.empty())
        return f.firewallNote;
    // Serves callers that set the flag without a note; device_link_note sets it only together with
    // one.
    if (f.firewallMayDrop)
        return "The device at " + dev + " answers on " + ifc +
               ", but this PC's firewall may drop its TFTP answers: let UDP from " + dev +
               " in and try again.";
    // An echo of Unknown also ends here, so the line then claims no more than the ARP answer.
    return "The device at " + dev +
           (f.echo == EchoFact::Answered ? " answers ping" : " answers ARP") + " on " + ifc +
           " but not TFTP: is this its LAN port? Plug the cable into a LAN port (not WAN or "
           "Internet) and try again.";
}

LinkFacts gather_link_facts(const Device& towards_device)
{
    const std::string device = towards_device.address();
    LinkFacts f;
    f.device = device;
    in_addr dev{};
    std::vector<Adapter> list;
    if (inet_pton(AF_INET, device.c_str(), &dev) != 1 || list_candidates(list) != 0)
        return f;
    const Adapter* a = towards(list, dev, towards_device.adapter());
    // carrier stays false, which leads broken_link_line to its carrier line when a chosen adapter
    // is named, and to the line about no adapter when the name is empty.
    if (a == nullptr) {
        // The chosen adapter is no longer up: it is named as without carrier.
        f.adapter = towards_device.adapter() >= 0 ? towards_device.adapter_name() : "";
        return f;
    }
    f.adapter = a->name;
    f.carrier = a->carrier;
    f.onSubnet = on_subnet_of(*a, dev);
    if (!f.carrier || !f.onSubnet)
        return f;
    const int state = neighbour_state(a->index, dev);
    // The sign is tested before the mask, since a negative number has high bits set and could
    // match a state by accident.
    f.arpAnswered = state > 0 && (state & kHeardStates) != 0;
    if (f.arpAnswered)
        f.echo = echo_to(dev);
    return f;
}

EchoFact echo_once(const std::string& device)
{
    in_addr dev{};
    return inet_pton(AF_INET, device.c_str(), &dev) == 1 ? echo_to(dev) : EchoFact::Unknown;
}

std::string device_link_note(const Device& device)
{
    LinkFacts facts = gather_link_facts(device);
    facts.firewallNote = version_timeout_note();
    // The flag follows from the note, and it is read only after the carrier, subnet, ARP and echo
    // tests, so a firewall note cannot hide an unplugged cable.
    facts.firewallMayDrop = !facts.firewallNote.empty();
    return broken_link_line(facts);
}
