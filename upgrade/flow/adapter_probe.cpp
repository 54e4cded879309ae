/*
 * Finds the adapter the device is reached through by ARP and settles on one. probe_adapters
 * gathers the answers, and take_answering_adapter reduces them to a single adapter: one answer is
 * taken at once, several are put to the person in turn. The choice is kept through
 * set_device_adapter rather than returned, so callers learn only whether one was made.
 */
#include "upgrade/flow/adapter_probe.h"

#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"

ArpSchedule first_probe_schedule() { return ArpSchedule{}; }

ArpSchedule later_probe_schedule()
{
    ArpSchedule s;
    s.probes = 1;
    s.lastWaitMs = 500;
    return s;
}

ProbeLook probe_adapters(FlowOps& ops, const std::vector<Adapter>& adapters,
                         const std::string& device, const ArpSchedule& schedule,
                         std::vector<DeviceAnswer>* answers)
{
    answers->clear();
    bool carrier = false, probed = false;
    for (const Adapter& a : adapters) {
        if (!a.carrier)
            continue;
        carrier = true;
        DeviceAnswer answer{a, {}};
        const ArpResult r = ops.probe_arp(a, device, schedule, &answer.deviceMac);
        // A stop reads as Silent even when answers already holds entries, so a caller has to test
        // stop_requested() before it acts on the result.
        if (r == ArpResult::Stopped || stop_requested())
            return ProbeLook::Silent;
        // One failed adapter does not end the look: if eth0 fails and eth1 stays silent, the
        // result is Silent. Unprobed is left for the case where the probe failed on each adapter
        // with a carrier.
        if (r == ArpResult::Failed)
            continue;
        probed = true;
        if (r == ArpResult::Answered) {
            // Logged before the push, because the move may leave answer without its contents.
            run_log("device",
                    device + " answers ARP on " + a.name + " from " + mac_text(answer.deviceMac));
            answers->push_back(std::move(answer));
        }
    }
    if (!carrier)
        return ProbeLook::NoCarrier;
    if (!probed)
        return ProbeLook::Unprobed;
    return answers->empty() ? ProbeLook::Silent : ProbeLook::Answered;
}

std::string answer_lines(const std::vector<DeviceAnswer>& answers)
{
    std::string text;
    for (const DeviceAnswer& d : answers)
        text += "  " + d.adapter.name + " " + mac_text(d.adapter.mac) +
                ": the device answers from " + mac_text(d.deviceMac) + "\n";
    return text;
}

namespace {

void take(const Adapter& a)
{
    set_device_adapter(static_cast<int32_t>(a.index), a.name);
    run_log("device", "adapter " + a.name + " (" + mac_text(a.mac) + ")");
}

}  // namespace

bool take_answering_adapter(const std::vector<DeviceAnswer>& answers, const std::string& device)
{
    if (answers.empty())
        return false;
    if (answers.size() == 1) {
        take(answers[0].adapter);
        return true;
    }
    const std::string list = "A device at " + device + " answers on " +
                             std::to_string(answers.size()) + " adapters of this PC:\n" +
                             answer_lines(answers);
    if (boxes_answered()) {
        FatalError(
            (list + "Name the one cabled to the device to upgrade with --interface.").c_str());
        return false;
    }
    for (const DeviceAnswer& d : answers) {
        const std::string question = list + "\nUpgrade the device on " + d.adapter.name + " (" +
                                     mac_text(d.deviceMac) + ")?";
        const BoxAnswer a = ui().message_box(question, BoxButtons::YesNoPersonOnly);
        // The stop is tested before the answer, so a Yes that arrives together with a stop takes
        // no adapter.
        if (stop_requested())
            return false;
        if (a == BoxAnswer::Yes) {
            take(d.adapter);
            return true;
        }
    }
    FatalError(
        (list + "No adapter was chosen: nothing was sent. Name one with --interface.").c_str());
    return false;
}
