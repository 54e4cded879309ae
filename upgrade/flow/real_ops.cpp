#include "upgrade/flow/real_ops.h"

#include "upgrade/localnet/net_helper.h"
#include "upgrade/restore/backup.h"
#include "upgrade/restore/converter.h"
#include "upgrade/restore/merge.h"
#include "upgrade/restore/restore_worker.h"
#include "upgrade/tftp/echo_probe.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/script_runner.h"
#include "upgrade/tftp/transfer_ops.h"
#include "upgrade/web/board.h"

RealFlowOps::RealFlowOps()
{
    set_script_prompt(false);
    // The echo probe's raw socket comes from lanflash-net.
    set_raw_icmp_source(net_helper_icmp_socket);
}

int32_t RealFlowOps::get_file(const char* remote, const char* local)
{
    return device_get_file(remote, local);
}

void RealFlowOps::put_file(const char* remote, const char* local)
{
    device_put_file(remote, local);
}

const char* RealFlowOps::identify_board() { return ::identify_board(); }

void RealFlowOps::load_backup_credentials() { ::load_backup_credentials(); }

int32_t RealFlowOps::save_settings_backup() { return ::save_settings_backup(); }

void RealFlowOps::request_save_to_flash() { ::request_save_to_flash(); }

SaveReply RealFlowOps::save_to_flash_reply() { return ::save_to_flash_reply(); }

int32_t RealFlowOps::bind_converter() { return ::bind_converter(); }

void RealFlowOps::run_script() { script_runner(); }

void RealFlowOps::start_restore_worker() { ::start_restore_worker(); }

void RealFlowOps::stop_restore_worker() { ::stop_restore_worker(); }
