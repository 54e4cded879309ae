// The PC's side of the cable behind the flow's seam.
#include "upgrade/flow/broken_link.h"
#include "upgrade/flow/real_ops.h"

std::string RealFlowOps::no_answer_note() { return device_link_note(); }
