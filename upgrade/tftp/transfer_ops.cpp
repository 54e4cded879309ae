/*
 * Logs each transfer and then runs it through the operation installed for it. The log line comes
 * first, so a transfer that fails has one too.
 */
#include "upgrade/tftp/transfer_ops.h"

#include <atomic>
#include <string>

#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/transfer.h"

namespace {
// Only the pointer is kept: the pair must live until it is replaced.
std::atomic<const TransferOps*> g_ops{nullptr};
}

void set_transfer_ops(const TransferOps* ops) { g_ops.store(ops); }

int32_t device_get_file(const char* remote, const char* local)
{
    // The client's own lines name no file: the log says which one follows.
    run_log("transfer", std::string("get ") + remote + " from " + device_ip() + " into " + local);
    // Loaded once, so the test and the call see the same pair.
    const TransferOps* ops = g_ops.load();
    return (ops && ops->get_file ? ops->get_file : tftp_get_file)(remote, local);
}

void device_put_file(const char* remote, const char* local)
{
    run_log("transfer", std::string("put ") + local + " to " + device_ip() + " as " + remote);
    const TransferOps* ops = g_ops.load();
    (ops && ops->put_file ? ops->put_file : tftp_put_file)(remote, local);
}
