/*
 * Finds out whether the PC's firewall would drop what the device sends on the ServerPath, and gets
 * it let in or ends the run. let_device_traffic_in collects the blocked ports and the chains that
 * block them, asks once for all of them, and has FlowOps add the rules. A refusal and a failed
 * attempt end alike, in a FatalError with commands to type by hand.
 */
#include "upgrade/flow/device_traffic.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/texts.h"

namespace {

// What the device starts sending on the ServerPath: netreach's discovery
// datagram, then its TFTP requests to imgserv.
constexpr uint16_t kDevicePorts[] = {61112, 69};

// last stands between the final two items, even when there are only two: "61112 and 69", or "a, b
// and c" for three. A single item comes back bare.
std::string joined(const std::vector<std::string>& items, const char* between, const char* last)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? last : between) + items[i];
    return out;
}

// The commands that let the traffic in, for nft, ufw and firewalld.
std::string allow_commands(const std::string& device, const std::vector<std::string>& ports,
                           const std::vector<std::string>& chains)
{
    // One port is written bare, two as the nft set "{ 61112, 69 }".
    const std::string set = ports.size() == 1 ? ports[0] : "{ " + joined(ports, ", ", ", ") + " }";
    std::string out;
    for (const std::string& chain : chains)
        out += "  sudo nft insert rule " + chain + " ip saddr " + device + " udp dport " + set +
               " accept\n";
    out += "or with ufw:\n  sudo ufw allow proto udp from " + device + " to any port " +
           joined(ports, ",", ",") + "\nor with firewalld:\n";
    for (const std::string& port : ports)
        out += "  sudo firewall-cmd --add-rich-rule='rule family=\"ipv4\" source address=\"" +
               device + "\" port port=\"" + port + "\" protocol=\"udp\" accept'\n";
    return out;
}

// Only the ServerPath has the device start traffic to the PC (discovery
// datagrams, its fetches from imgserv).
bool device_starts_traffic(UpgradePath path)
{
    switch (path) {
    case UpgradePath::ServerPath:
        return true;
    case UpgradePath::LegacyPath:
    case UpgradePath::DirectPath:
        return false;
    }
    return false;
}

}  // namespace

bool let_device_traffic_in(FlowOps& ops, const Device& towards)
{
    if (!device_starts_traffic(g_upgradePath.load()))
        return true;
    const std::string device = towards.address();
    std::vector<std::string> chains, ports;
    std::vector<uint16_t> numbers;
    for (const uint16_t port : kDevicePorts) {
        // Only ports that some chain drops are kept, with numbers and ports in step. If one chain
        // drops both ports, it is listed once, so it gets one rule that covers both.
        const std::vector<std::string> dropping = ops.dropping_chains(device, port);
        if (dropping.empty())
            continue;
        numbers.push_back(port);
        ports.push_back(std::to_string(port));
        for (const std::string& c : dropping)
            if (std::find(chains.begin(), chains.end(), c) == chains.end())
                chains.push_back(c);
    }
    // Tested before the empty list, so that a stop request during the lookups is not answered with
    // true.
    if (stop_requested())
        return false;
    if (chains.empty())
        return true;
    const std::string portText =
        (ports.size() > 1 ? "ports " : "port ") + joined(ports, ", ", " and ");
    const BoxAnswer answer = ui().message_box(
        with_values(flow_text::kFirewallAsk, {portText, device}), BoxButtons::YesNo);
    if (stop_requested())
        return false;
    // A Yes whose rules could not be added falls through to the same ending as No. After success,
    // a stop request made meanwhile still gives false.
    if (answer == BoxAnswer::Yes && ops.allow_inbound(device, numbers, chains) == 0)
        return !stop_requested();
    std::vector<std::string> where;
    for (const std::string& c : chains)
        where.push_back("chain " + c);
    FatalError(
        (with_values(flow_text::kFirewallBlocked, {portText, device, joined(where, ", ", ", ")}) +
         allow_commands(device, ports, chains))
            .c_str());
    return false;
}
