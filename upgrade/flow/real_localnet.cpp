// The local network helpers of lf_localnet behind the flow's seam.
#include <atomic>
#include <cstring>

#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/texts.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/localnet/progress_channel.h"
#include "upgrade/localnet/temporary_address.h"

namespace {

// imgserv's codes on the channel that upgrade binds.
class ChannelCodes final : public ProgressCodes {
public:
    // 0, or -errno when the channel cannot be made.
    int open() { return channel_.fd() >= 0 ? 0 : channel_.open(); }
    int peer_fd() const { return channel_.peer_fd(); }
    void close_peer() { channel_.close_peer(); }
    int fd() const override { return channel_.fd(); }
    bool read_code(int32_t& code) override { return channel_.read_code(code); }

private:
    ProgressChannel channel_;
};

ChannelCodes g_codes;

}  // namespace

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
    if (std::strcmp(command_line, flow_text::kServerCommand) != 0)
        return ::run_program(command_line, wait);
    // The channel is there before imgserv can send its first code; without
    // it the dialog could not follow imgserv, so it is not started.
    if (g_codes.open() != 0 || g_codes.peer_fd() < 0)
        return -1;
    const int rc = ::run_program(command_line, wait, g_codes.peer_fd());
    g_codes.close_peer();
    return rc;
}

int RealFlowOps::add_temporary_address(const char* address, const char* mask, uint32_t adapter)
{
    return ::add_temporary_address(address, mask, adapter);
}

int RealFlowOps::remove_temporary_address() { return ::remove_temporary_address(); }

void RealFlowOps::notify_server_shutdown() { ::notify_server_shutdown(); }

bool RealFlowOps::server_ended() { return ::server_has_ended(); }

ProgressCodes* RealFlowOps::progress_codes() { return &g_codes; }
