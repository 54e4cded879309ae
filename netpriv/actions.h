#pragma once
// Carries out a checked request of lanflash-net (checks.h) against the
// kernel, through the same modules the rest of the project uses for the
// temporary address (upgrade/localnet/temporary_address.h) and the firewall
// (upgrade/localnet/firewall.h). What they change is registered with the
// exit cleanups, which lanflash-net runs when its socket closes.
#include <string>

#include "common/net_request.h"
#include "common/unique_fd.h"
#include "netpriv/checks.h"

// The reply to request: "ok" with what was asked for, "refused E" when the
// session does not allow it, "failed E [text]" when the kernel refused (E a
// positive errno). A socket asked for comes back through *fd.
std::string serve_net_request(NetSession& session, const NetRequest& request, UniqueFd* fd);
