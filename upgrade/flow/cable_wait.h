#pragma once
// Before the first request: the device is looked for by an ARP probe on
// each adapter towards it that has a carrier (upgrade/flow/adapter_probe.h).
// While no adapter has a carrier, or none has the device, the person is
// asked to connect the cable, and the run goes on as soon as the device
// answers, or gives up after kCableWaitMs.
#include <cstdint>
#include <string>
#include <vector>

#include "common/adapters.h"
#include "upgrade/flow/flow_ops.h"

constexpr uint32_t kCableWaitMs = 120000;
constexpr uint32_t kCableLookMs = 1000;  // between two looks at the adapters

inline constexpr char kConnectCable[] =
    "Connect the cable to a LAN port of the device and switch it on.";

// The adapters looked at: the chosen one (g_deviceAdapter, shown without
// carrier while it is not up) or every candidate.
std::vector<Adapter> adapters_towards_device(const std::vector<Adapter>& candidates);

constexpr uint32_t kCableTurnMs = 3000;  // the request and the count take turns

// The status after spentMs of the wait. The dialog's status line holds one
// of them at a time: the request (kConnectCable) for kCableTurnMs, then the
// adapters and the seconds left ("No carrier: enp3s0; 114 s left.").
std::string cable_wait_status(const std::vector<Adapter>& adapters, uint32_t spentMs);

// What the give-up says: each adapter and its state.
std::string cable_gave_up_text(const std::vector<Adapter>& adapters, const std::string& device);

// Waits on the installed clock while no adapter has a carrier or none
// answers the probe, looking every kCableLookMs. True to go on once the
// device answered ARP on an adapter and that adapter is taken
// (take_answering_adapter). Where no probe can be sent (no packet socket
// from lanflash-net): at once when a carrier is there, or when one appears
// and the device answers echo (or echo cannot be tried). False after a
// stop request (the abort: Ctrl-C, the hot key), when no adapter is taken,
// or after kCableWaitMs (FatalError with cable_gave_up_text).
bool wait_for_cable(FlowOps& ops);
