/*
 * Turns the name given with --interface into the device's adapter, or into a message telling why
 * it cannot be one. take_interface reads the link and address tables, lets pick_candidates reduce
 * them to usable adapters and looks the name up there. The raw links are consulted only when that
 * lookup fails, to word the reason. Failures travel back through problem, and the device is
 * changed only on success.
 */
#include "upgrade/flow/adapter_choice.h"

#include <cstring>
#include <net/if.h>

#include "upgrade/core/shared.h"

std::string candidate_lines(const std::vector<Adapter>& candidates)
{
    if (candidates.empty())
        return "  none: no Ethernet adapter is up\n";
    std::string text;
    for (const Adapter& a : candidates)
        text += "  " + describe_adapter(a) + "\n";
    return text;
}

const Adapter* named_candidate(const std::string& name, const std::vector<LinkRow>& links,
                               const std::vector<Adapter>& candidates, std::string* problem)
{
    // The result points into candidates, so it is valid only while the caller's vector lives
    // unchanged.
    for (const Adapter& a : candidates)
        if (a.name == name)
            return &a;
    const LinkRow* link = nullptr;
    for (const LinkRow& l : links)
        if (l.name == name)
            link = &l;
    std::string why;
    // A loopback adapter that is down goes to the last case, since switching it on would not make
    // it a candidate.
    if (link == nullptr)
        why = "this PC has no adapter " + name;
    else if ((link->flags & IFF_UP) == 0 && (link->flags & IFF_LOOPBACK) == 0)
        why =
            "the adapter " + name + " is down; switch it on with: sudo ip link set " + name + " up";
    else
        why = "the adapter " + name +
              " cannot be cabled to the device (it is loopback, wireless, a tunnel, or a port of "
              "a bridge or bond)";
    *problem = "--interface " + name + ": " + why + ".\nThe adapters a device can be cabled to:\n" +
               candidate_lines(candidates);
    return nullptr;
}

bool take_interface(Device& device, const std::string& name, std::string* problem)
{
    std::vector<LinkRow> links;
    std::vector<AddressRow> addresses;
    if (int rc = read_link_table(links); rc < 0) {
        *problem = std::string("cannot read this PC's adapters (") + std::strerror(-rc) + ")";
        return false;
    }
    if (int rc = read_address_table(addresses); rc < 0) {
        *problem = std::string("cannot read this PC's addresses (") + std::strerror(-rc) + ")";
        return false;
    }
    const std::vector<Adapter> candidates = pick_candidates(links, addresses);
    const Adapter* chosen = named_candidate(name, links, candidates, problem);
    if (chosen == nullptr)
        return false;
    device.set_adapter(static_cast<int32_t>(chosen->index), chosen->name);
    return true;
}
