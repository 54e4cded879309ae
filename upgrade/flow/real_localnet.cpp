// The local network helpers of lf_localnet behind the flow's seam.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/capability.h"
#include "common/icmp_socket.h"
#include "common/imgserv_channel.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"
#include "upgrade/core/shared.h"
#include "upgrade/flow/path_script.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/served_images.h"
#include "upgrade/flow/texts.h"
#include "upgrade/localnet/firewall.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/localnet/progress_channel.h"
#include "upgrade/localnet/server_socket.h"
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
// The socket imgserv will serve on: bound by the checks before anything is
// sent, so that nothing can take the port between them and imgserv's start.
UniqueFd g_tftpSocket;

// What the checks before sending say about serving the device: imgserv must
// be there to run, and port 69 ours. "" when nothing is missing.
std::string missing_for_serving()
{
    const std::string path = helper_program_path("imgserv");
    struct stat st {};
    errno = 0;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return "imgserv, the program that serves the images to the device, is missing or cannot "
               "be run: " +
               path + " (" + std::strerror(errno == 0 ? ENOEXEC : errno) + ").\n";
    if (g_tftpSocket)
        return {};
    std::string problem;
    const int fd = open_tftp_server_socket(&problem);
    if (fd < 0)
        return problem + "\n";
    g_tftpSocket.reset(fd);
    return {};
}

// The images of the ServerPath's script and package, joined for imgserv.
std::string served_images_entry()
{
    const UniqueFile script(std::fopen(script_file_for(UpgradePath::ServerPath), "r"));
    std::string joined;
    for (const std::string& name : images_to_serve(script.get()))
        joined += (joined.empty() ? "" : "/") + name;
    return std::string(kImagesVariable) + "=" + joined;
}

}  // namespace

PcAddress RealFlowOps::discover_local_address() { return ::discover_local_address(); }

int RealFlowOps::run_program(const char* command_line, bool wait)
{
    if (std::strcmp(command_line, flow_text::kServerCommand) != 0)
        return ::run_program(command_line, wait);
    // The channel is there before imgserv can send its first code; without
    // it the dialog could not follow imgserv, so it is not started.
    if (g_codes.open() != 0 || g_codes.peer_fd() < 0)
        return -1;
    // Bound here when the checks before sending did not (a test's flow).
    if (!g_tftpSocket) {
        std::string problem;
        const int fd = open_tftp_server_socket(&problem);
        if (fd < 0) {
            std::fprintf(stderr, "upgrade: %s\n", problem.c_str());
            return -1;
        }
        g_tftpSocket.reset(fd);
    }
    ChildHandover handover;
    handover.channel_fd = g_codes.peer_fd();
    handover.tftp_fd = g_tftpSocket.get();
    handover.environment = {std::string(kClientVariable) + "=" + device_ip(),
                            served_images_entry()};
    const int rc = ::run_program(command_line, wait, handover);
    g_codes.close_peer();
    g_tftpSocket.reset();  // imgserv's now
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

std::string RealFlowOps::missing_privileges(UpgradePath path)
{
    std::string missing;
    switch (path) {
    case UpgradePath::DirectPath: {
        // The reboot is followed by ICMP echo: without a socket the images
        // would go out and the end of the reboot would never be seen.
        IcmpSocket probe;
        if (probe.open(IcmpKind::Any) != 0)
            missing += icmp_privilege_help();
        break;
    }
    case UpgradePath::ServerPath: {
        missing += missing_for_serving();
        const bool self = has_capability(CAP_NET_ADMIN);
        const bool helper =
            program_gets_capability(helper_program_path("netreach").c_str(), CAP_NET_ADMIN);
        if (!self || !helper)
            missing += std::string(self     ? "netreach"
                                   : helper ? "upgrade"
                                            : "upgrade and netreach") +
                       flow_text::kNoNetAdminTail;
        break;
    }
    case UpgradePath::LegacyPath:
        break;
    }
    return missing;
}

void RealFlowOps::guard_own_transfers()
{
    std::string problem;
    // Without the helper the run goes on as before: a PC without a stateful
    // firewall needs none.
    if (add_tftp_helper(&problem) < 0)
        std::fprintf(stderr, "upgrade: no TFTP conntrack helper: %s\n", problem.c_str());
}

std::vector<std::string> RealFlowOps::dropping_chains(const std::string& device, uint16_t port)
{
    std::vector<ChainRef> chains;
    std::vector<std::string> names;
    if (find_dropping_chains(device, port, &chains))
        for (const ChainRef& c : chains)
            names.push_back(c.family + " " + c.table + " " + c.chain);
    return names;
}

int RealFlowOps::allow_inbound(const std::string& device, const std::vector<uint16_t>& ports,
                               const std::vector<std::string>& chains)
{
    std::vector<ChainRef> refs;
    for (const std::string& name : chains) {
        std::istringstream words(name);
        ChainRef c;
        if (words >> c.family >> c.table >> c.chain)
            refs.push_back(c);
    }
    std::string problem;
    if (::allow_inbound(refs, device, ports, &problem) != 0) {
        std::fprintf(stderr, "upgrade: %s\n", problem.c_str());
        return -1;
    }
    return 0;
}
