#include "upgrade/flow/cable_wait.h"

#include <algorithm>

#include "common/clock.h"
#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/adapter_probe.h"
#include "upgrade/flow/texts.h"

namespace {

bool any_carrier(const std::vector<Adapter>& adapters)
{
    return std::any_of(adapters.begin(), adapters.end(),
                       [](const Adapter& a) { return a.carrier; });
}

// "No carrier: enp3s0, enx0" or "No answer yet: enp3s0; no carrier: enx0".
std::string adapter_states(const std::vector<Adapter>& adapters)
{
    if (adapters.empty())
        return "No Ethernet adapter is up";
    std::string silent, dark;
    for (const Adapter& a : adapters) {
        std::string& group = a.carrier ? silent : dark;
        group += (group.empty() ? "" : ", ") + a.name;
    }
    std::string text;
    if (!silent.empty())
        text = "No answer yet: " + silent;
    if (!dark.empty())
        text += (text.empty() ? "No carrier: " : "; no carrier: ") + dark;
    return text;
}

}  // namespace

std::vector<Adapter> adapters_towards_device(const std::vector<Adapter>& candidates)
{
    const int32_t chosen = g_deviceAdapter.load();
    if (chosen < 0)
        return candidates;
    for (const Adapter& a : candidates)
        if (a.index == static_cast<uint32_t>(chosen))
            return {a};
    Adapter gone;
    gone.index = static_cast<uint32_t>(chosen);
    gone.name = device_adapter_name();
    return {gone};
}

std::string cable_wait_status(const std::vector<Adapter>& adapters, uint32_t spentMs)
{
    if ((spentMs / kCableTurnMs) % 2 == 0)
        return kConnectCable;
    const uint32_t leftMs = spentMs < kCableWaitMs ? kCableWaitMs - spentMs : 0;
    return adapter_states(adapters) + "; " + std::to_string((leftMs + 999) / 1000) + " s left.";
}

std::string cable_gave_up_text(const std::vector<Adapter>& adapters, const std::string& device)
{
    std::string text = "No device answered within " + std::to_string(kCableWaitMs / 1000) + " s. " +
                       kConnectCable + "\n";
    if (adapters.empty())
        text += "\nNo Ethernet adapter of this PC is up.";
    for (const Adapter& a : adapters)
        text += "\n" + a.name + " " + mac_text(a.mac) + ": " +
                (a.carrier ? "carrier, but no answer from " + device : std::string("no carrier"));
    return text;
}

namespace {

// One look at the adapters towards the device: probed where one has a
// carrier. True to go on: the device answered ARP (and its adapter is
// taken), or no probe could be sent and a carrier is there (echo decides
// later, as the caller says).
ProbeLook look_for_device(FlowOps& ops, const std::vector<Adapter>& adapters,
                          const std::string& device, const ArpSchedule& schedule,
                          std::vector<DeviceAnswer>* answers)
{
    if (!any_carrier(adapters))
        return ProbeLook::NoCarrier;
    return probe_adapters(ops, adapters, device, schedule, answers);
}

}  // namespace

bool wait_for_cable(FlowOps& ops)
{
    const std::string device = device_ip();
    // A device on this host's loopback has no cable to wait for.
    if (device.starts_with("127."))
        return true;
    std::vector<Adapter> candidates;
    if (!ops.look_at_cable(candidates))
        return true;  // the tables cannot be read: the transfers will tell
    std::vector<Adapter> adapters = adapters_towards_device(candidates);
    std::vector<DeviceAnswer> answers;
    ProbeLook look = look_for_device(ops, adapters, device, first_probe_schedule(), &answers);
    if (look == ProbeLook::Unprobed)
        return true;
    if (look == ProbeLook::Answered)
        return take_answering_adapter(answers, device);
    Clock& clock = clock_source();
    const uint32_t start = clock.now_ms();
    // Bounded by the clock and, should a clock not move, by the count.
    for (uint32_t looks = 0; looks <= kCableWaitMs / kCableLookMs; ++looks) {
        const uint32_t spent = clock.now_ms() - start;
        if (spent >= kCableWaitMs || stop_requested())
            break;
        ui().set_status(cable_wait_status(adapters, spent));
        if (!sleep_unless_stopped(kCableLookMs))
            return false;
        if (ops.look_at_cable(candidates))
            adapters = adapters_towards_device(candidates);
        look = look_for_device(ops, adapters, device, later_probe_schedule(), &answers);
        if (stop_requested())
            return false;
        if (look == ProbeLook::Answered) {
            ui().set_status(flow_text::kCheckingVersion);
            return take_answering_adapter(answers, device) && !stop_requested();
        }
        if (look == ProbeLook::Unprobed && ops.device_answers_echo(device)) {
            ui().set_status(flow_text::kCheckingVersion);
            return !stop_requested();
        }
    }
    if (stop_requested())
        return false;
    FatalError(cable_gave_up_text(adapters, device).c_str());
    return false;
}
