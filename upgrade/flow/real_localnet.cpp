// The local network helpers of lf_localnet behind the flow's seam.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "common/capability.h"
#include "common/icmp_socket.h"
#include "common/local_addresses.h"
#include "common/unique_fd.h"
#include "upgrade/core/shared.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/texts.h"
#include "upgrade/localnet/firewall.h"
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

PcAddress RealFlowOps::discover_local_address() { return ::discover_local_address(); }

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

std::string RealFlowOps::route_to(const std::string& device)
{
    // A connected UDP socket sends nothing, but the kernel chooses the
    // source address that its route to the device takes.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    if (inet_pton(AF_INET, device.c_str(), &to.sin_addr) != 1)
        return {};
    const UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    socklen_t len = sizeof from;
    if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
        getsockname(fd.get(), reinterpret_cast<sockaddr*>(&from), &len) != 0)
        return {};
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    std::vector<LocalAddress> addresses;
    list_local_ipv4(addresses);
    for (const LocalAddress& a : addresses)
        if (a.text == text)
            return "adapter " + a.interface + ", PC address " + text;
    return std::string("PC address ") + text;
}

std::string RealFlowOps::firewall_note(const std::string& device)
{
    if (has_capability(CAP_NET_ADMIN))
        return {};
    // The device answers a request from a port of its own to one of ours: a
    // high port stands for the one that the transfer will have.
    constexpr uint16_t kOurReplyPort = 49152;
    std::vector<ChainRef> chains;
    if (!find_dropping_chains(device, kOurReplyPort, &chains))
        return flow_text::kFirewallMayDrop;
    if (chains.empty())
        return {};
    std::string names;
    for (const ChainRef& c : chains)
        names += (names.empty() ? "" : ", ") + c.family + " " + c.table + " " + c.chain;
    return with_values(flow_text::kFirewallDropsFormat, {names});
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
