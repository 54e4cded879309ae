#pragma once
// The second step of the upgrade worker: the chosen path's boxes, subnet
// checks and settings backup.
#include <atomic>
#include <cstdint>
#include <string>

#include "upgrade/flow/flow_ops.h"

// The PC address that netreach found (ServerPath), and its adapter (-1 while
// none). Written by the worker before the script starts, read by the ticks.
extern PcAddress g_localAddress;

// The path's boxes, subnet checks and settings backup. False when the
// person declined (the process exit was requested) or the thread was asked
// to stop: the worker then goes no further.
bool prepare_upgrade_path(FlowOps& ops, Device& device);

// Keeps an existing backup under a dated name ("router80-20261215-113005.cfg",
// mode 0600) in the state directory, so that a new backup never destroys
// settings that were not restored. 0 (also when there is none), or -1.
int32_t keep_earlier_backup();
