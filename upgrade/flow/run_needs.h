#pragma once
// Before anything of the chosen path is sent: what the run will need.
#include <string>

#include "upgrade/flow/flow_ops.h"

// What the rest of the run on the chosen path will need and lacks: the
// path's script and every file it puts, the state directory, and the
// privileges of ops.missing_privileges. One message for the person naming
// each missing piece and how to get it, or "" when nothing is missing.
std::string missing_for_run(FlowOps& ops);
// missing_for_run before anything of the path is sent: a message ends the
// run through FatalError. False when the worker goes no further.
bool check_run_needs(FlowOps& ops);
