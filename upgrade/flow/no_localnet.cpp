// The local network helpers of a build without them: the DirectPath and the
// LegacyPath need none; the ServerPath then ends with "Failure to run tftpd."
// and finds no local address.
#include "upgrade/flow/real_ops.h"

bool RealFlowOps::discover_local_address(std::string& local_ip, int32_t&)
{
    local_ip.clear();
    return false;
}

int RealFlowOps::run_program(const char*, bool) { return -1; }

int RealFlowOps::add_temporary_address(const char*, const char*, uint32_t) { return 0; }

int RealFlowOps::remove_temporary_address() { return 0; }

void RealFlowOps::notify_server_shutdown() {}

ProgressCodes* RealFlowOps::progress_codes() { return nullptr; }
