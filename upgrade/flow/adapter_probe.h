#pragma once
// Which adapter the device is cabled to, found by asking: an ARP probe
// (RFC 5227) for the device's address on each adapter with a carrier. One
// answer names the adapter; several are the person's to choose among, never
// --yes's, as two devices at one address may be two different devices.
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <vector>

#include "common/adapters.h"
#include "common/arp_probe.h"
#include "upgrade/flow/flow_ops.h"

// An adapter whose probe the device answered, and the MAC it answered from.
struct DeviceAnswer {
    Adapter adapter;
    MacAddress deviceMac{};
};

enum class ProbeLook {
    NoCarrier,  // no adapter has a carrier: nothing was probed
    Silent,     // probed, nobody answered
    Answered,   // at least one adapter had the device
    Unprobed,   // a carrier, but no probe could be sent (no packet socket)
};

// The schedules: RFC 5227's three probes a second apart at the first look,
// a single short one at each later look of the cable wait.
ArpSchedule first_probe_schedule();
ArpSchedule later_probe_schedule();

// Probes device on each of adapters that has a carrier, in their order;
// answers gets those that answered.
ProbeLook probe_adapters(FlowOps& ops, const std::vector<Adapter>& adapters,
                         const std::string& device, const ArpSchedule& schedule,
                         std::vector<DeviceAnswer>* answers);

// "  enp3s0 02:00:00:00:00:02: the device answers from 02:00:00:aa:bb:01\n" each.
std::string answer_lines(const std::vector<DeviceAnswer>& answers);

// Keeps the adapter that answered as the device's (set_device_adapter).
// With more than one the person is asked for each in turn whether it is the
// one; under --yes the run is refused with the list instead (FatalError),
// as it is when the person takes none. False when no adapter was taken.
bool take_answering_adapter(const std::vector<DeviceAnswer>& answers, const std::string& device);
