/*
 * Hands the flow's calls to the TFTP and restore code with the device and chosen path filled in;
 * constructing the object also sets the prompt and raw ICMP source through free functions.
 */
#include "upgrade/flow/real_ops.h"

#include "upgrade/localnet/net_helper.h"
#include "upgrade/restore/converter.h"
#include "upgrade/restore/restore_worker.h"
#include "upgrade/tftp/echo_probe.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/script_runner.h"

RealFlowOps::RealFlowOps(Device& device) : device_(device)
{
    set_script_prompt(false);
    // The echo probe's raw socket comes from lanflash-net.
    set_raw_icmp_source(net_helper_icmp_socket);
}

// Without the leading :: the method would call itself.
int32_t RealFlowOps::bind_converter() { return ::bind_converter(); }

void RealFlowOps::run_script()
{
    script_runner(device_, g_upgradePath.load() == UpgradePath::DirectPath);
}

void RealFlowOps::start_restore_worker() { ::start_restore_worker(device_); }

void RealFlowOps::stop_restore_worker() { ::stop_restore_worker(); }
