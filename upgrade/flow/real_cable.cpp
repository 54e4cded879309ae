// The PC's side of the cable behind the flow's seam.
#include "upgrade/flow/broken_link.h"
#include "upgrade/flow/real_ops.h"

std::string RealFlowOps::no_answer_note() { return device_link_note(device_); }

bool RealFlowOps::look_at_cable(std::vector<Adapter>& out) { return list_candidates(out) == 0; }

bool RealFlowOps::device_answers_echo(const std::string& device)
{
    return echo_once(device) != EchoFact::Silent;
}
