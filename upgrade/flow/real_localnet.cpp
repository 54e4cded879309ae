// The local network helpers of lf_localnet behind the flow's seam.
#include <atomic>

#include "upgrade/flow/real_ops.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/localnet/temporary_address.h"

bool RealFlowOps::discover_local_address(std::string& local_ip, int32_t& adapter)
{
    g_adapterIndex.store(adapter);
    const bool found = ::discover_local_address(g_adapterIndex);
    local_ip = g_localIp;
    adapter = g_adapterIndex.load();
    return found;
}

int RealFlowOps::run_program(const char* command_line, bool wait)
{
    return ::run_program(command_line, wait);
}

int RealFlowOps::add_temporary_address(const char* address, const char* mask, uint32_t adapter)
{
    return ::add_temporary_address(address, mask, adapter);
}

int RealFlowOps::remove_temporary_address() { return ::remove_temporary_address(); }

void RealFlowOps::notify_server_shutdown() { ::notify_server_shutdown(); }
