#pragma once
// An address of the PC on the device's subnet, on the adapter the device is
// cabled to, when that adapter has none: a free one (no host answers its ARP
// probe) is added through lanflash-net for the rest of the run. Addresses
// the adapter has are left alone.
#include <string>
#include <vector>

#include "upgrade/flow/flow_ops.h"

// The addresses tried, in order: .100 to .109 of the device's /24 without
// the device's own. Empty when device is no dotted quad.
std::vector<std::string> address_choices(const std::string& device);

// "sudo ip addr add 192.168.0.100/24 dev eth0".
std::string address_command(const std::string& address, const std::string& adapter);

// After the adapter is taken (g_deviceAdapter): when it has no address on
// the device's subnet, finds a free one, adds it (FlowOps::add_adapter_address)
// and says so in the run log and to the person. True to go on: an address is
// there, or no adapter is taken (the routing table decides, as without a
// choice). False after a stop request, or after FatalError naming the
// address to add and the command, where none can be added.
bool give_adapter_address(FlowOps& ops);
