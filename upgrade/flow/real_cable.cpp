// The PC's side of the cable behind the flow's seam.
#include <arpa/inet.h>

#include "upgrade/flow/broken_link.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/localnet/net_helper.h"

std::string RealFlowOps::no_answer_note() { return device_link_note(); }

bool RealFlowOps::look_at_cable(std::vector<Adapter>& out) { return list_candidates(out) == 0; }

bool RealFlowOps::device_answers_echo(const std::string& device)
{
    return echo_once(device) != EchoFact::Silent;
}

ArpResult RealFlowOps::probe_arp(const Adapter& a, const std::string& target,
                                 const ArpSchedule& schedule, MacAddress* mac)
{
    in_addr t{};
    UniqueFd fd;
    if (inet_pton(AF_INET, target.c_str(), &t) != 1 || net_helper_arp_socket(a.index, &fd) != 0)
        return ArpResult::Failed;
    return arp_probe(fd.get(), a.mac, t, schedule, mac);
}
