/*
 * Makes sure the PC can talk to the device's subnet from the adapter already taken, by adding a
 * free address when it has none there. give_adapter_address lists the choices, has free_address
 * probe them in order and adds the first silent one through FlowOps. It must run after the adapter
 * is stored in g_deviceAdapter, since a negative index makes it return at once. Where no address
 * can be found or added, it ends in FatalError with a command to run by hand.
 */
#include "upgrade/flow/bare_address.h"

#include <arpa/inet.h>
#include <cstring>

#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/adapter_probe.h"

namespace {

constexpr uint32_t kFirstHost = 100;
constexpr uint32_t kChoices = 10;

std::string dotted(uint32_t host)
{
    in_addr a{htonl(host)};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

const Adapter* find_adapter(const std::vector<Adapter>& list, int32_t index)
{
    for (const Adapter& a : list)
        if (a.index == static_cast<uint32_t>(index))
            return &a;
    return nullptr;
}

enum class Free { Found, AllTaken, CannotProbe, Stopped };

// The first of the choices that no host answers on a.
Free free_address(FlowOps& ops, const Adapter& a, const std::vector<std::string>& choices,
                  std::string* out)
{
    // Each choice gets the full first schedule, because a taken address whose one probe was lost
    // would look free. The first silent address ends the search.
    for (const std::string& address : choices) {
        MacAddress holder{};
        switch (ops.probe_arp(a, address, first_probe_schedule(), &holder)) {
        case ArpResult::Silent:
            *out = address;
            return Free::Found;
        case ArpResult::Answered:
            run_log("device", address + " is taken on " + a.name + " by " + mac_text(holder));
            break;
        case ArpResult::Stopped:
            return Free::Stopped;
        // A failed probe ends the whole search: silence is the only sign that an address is free,
        // and a failure is not silence.
        case ArpResult::Failed:
            return Free::CannotProbe;
        }
        if (stop_requested())
            return Free::Stopped;
    }
    return Free::AllTaken;
}

}  // namespace

std::vector<std::string> address_choices(const std::string& device)
{
    in_addr d{};
    if (inet_pton(AF_INET, device.c_str(), &d) != 1)
        return {};
    const uint32_t host = ntohl(d.s_addr);
    std::vector<std::string> out;
    for (uint32_t n = kFirstHost; n < kFirstHost + kChoices; ++n)
        if ((host & 0xffu) != n)
            out.push_back(dotted((host & 0xffffff00u) | n));
    return out;
}

std::string address_command(const std::string& address, const std::string& adapter)
{
    return "sudo ip addr add " + address + "/24 dev " + adapter;
}

bool give_adapter_address(FlowOps& ops)
{
    const int32_t index = g_deviceAdapter.load();
    const std::string device = device_ip();
    in_addr d{};
    std::vector<Adapter> candidates;
    // True here means that the run goes on without an added address, not that one exists. The
    // order matters too: inet_pton fills d, which the subnet test below relies on.
    if (index < 0 || inet_pton(AF_INET, device.c_str(), &d) != 1 || !ops.look_at_cable(candidates))
        return true;
    const Adapter* a = find_adapter(candidates, index);
    if (a == nullptr || on_subnet_of(*a, d))
        return true;
    // Not empty here, since device was parsed above and at most one of the ten choices is dropped;
    // front() and back() below depend on that.
    const std::vector<std::string> choices = address_choices(device);
    const std::string lacks =
        "This PC has no address on the subnet of " + device + " on " + a->name + ". ";
    std::string address;
    switch (free_address(ops, *a, choices, &address)) {
    case Free::Stopped:
        return false;
    case Free::AllTaken:
        FatalError((lacks + "Every address from " + choices.front() + " to " + choices.back() +
                    " is taken there: give the adapter a free one of that subnet with: " +
                    address_command("ADDRESS", a->name))
                       .c_str());
        return false;
    case Free::CannotProbe:
        // No address is taken unasked-for without knowing it free.
        FatalError((lacks + "lanflash-net may not look for a free address there, nor add one. " +
                    "Add one that no other host has, for instance " + choices.front() +
                    "/24, with: " + address_command(choices.front(), a->name))
                       .c_str());
        return false;
    case Free::Found:
        break;
    }
    const std::string command = address_command(address, a->name);
    if (const int rc = ops.add_adapter_address(address, a->index); rc != 0) {
        run_log("device", "no address added to " + a->name + ": " + std::strerror(-rc));
        FatalError((lacks + "lanflash-net may not add one (" + std::strerror(-rc) + "). Add " +
                    address + "/24 to " + a->name + " with: " + command)
                       .c_str());
        return false;
    }
    const std::string added = "Added the address " + address + "/24 to " + a->name +
                              " for this run; it is removed when the run ends.";
    run_log("device", added);
    ui().tell(added);
    // The address has been added by now, but a stop that came meanwhile still keeps the caller
    // from going on.
    return !stop_requested();
}
