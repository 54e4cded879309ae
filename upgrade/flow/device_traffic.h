#pragma once
// Before the ServerPath starts: the PC's firewall against what the device
// will send.
#include "upgrade/flow/flow_ops.h"

// On the ServerPath, before netreach and imgserv: when the PC's firewall
// would drop what the device sends (the discovery datagram, the TFTP
// requests to imgserv), asks the person whether to let it in for this run.
// No (or rules that cannot be added) ends the run through FatalError with
// the commands that let it in. False when the worker goes no further.
bool let_device_traffic_in(FlowOps& ops, const Device& device);
