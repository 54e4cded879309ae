// The local network helpers of lf_localnet behind the flow's seam.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "common/adapter_binding.h"
#include "common/beside_executable.h"
#include "common/capability.h"
#include "common/icmp_socket.h"
#include "common/imgserv_channel.h"
#include "common/local_addresses.h"
#include "common/rtnl.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/path_rows.h"
#include "upgrade/flow/path_script.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/flow/served_images.h"
#include "upgrade/flow/texts.h"
#include "upgrade/localnet/helper_programs.h"
#include "upgrade/localnet/net_helper.h"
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

// The temporary address last added through lanflash-net: the one a remove
// names.
std::mutex g_addedMutex;
NetRequest g_added;
bool g_hasAdded = false;

// Whether lanflash-net holds the conntrack table of our own transfers.
std::atomic<bool> g_guarded{false};

// What each program is given, in the setcap lines.
constexpr char kHelperCaps[] = "cap_net_admin,cap_net_raw,cap_net_bind_service";
constexpr char kNetreachCaps[] = "cap_net_admin,cap_net_raw";

// The run's device for the helper's checks; false when it refuses it.
bool device_chosen(const std::string& device) { return net_helper_choose_device(device) == 0; }

NetRequest firewall_request(NetOp op, const std::vector<uint16_t>& ports)
{
    NetRequest r;
    r.op = op;
    r.ports = ports;
    return r;
}

}  // namespace

PcAddress RealFlowOps::discover_local_address()
{
    return ::discover_local_address(device_.address());
}

int RealFlowOps::run_program(const char* command_line, bool wait)
{
    if (std::strcmp(command_line, flow_text::kServerCommand) != 0) {
        // netreach keeps its sockets to the adapter the device was found on.
        ChildHandover handover;
        if (const std::string adapter = device_binding(); !adapter.empty())
            handover.environment = {std::string(kAdapterVariable) + "=" + adapter};
        return ::run_program(command_line, wait, handover);
    }
    // The channel is there before imgserv can send its first code; without
    // it the dialog could not follow imgserv, so it is not started.
    if (g_codes.open() != 0 || g_codes.peer_fd() < 0)
        return -1;
    // Bound here when the checks before sending did not (a test's flow).
    if (!g_tftpSocket) {
        std::string problem;
        const int fd = open_tftp_server_socket(&problem);
        if (fd < 0) {
            report_error(problem);
            return -1;
        }
        g_tftpSocket.reset(fd);
    }
    // imgserv answers the device by the adapter it is cabled to.
    if (const int err = bind_to_device_adapter(g_tftpSocket.get()); err != 0) {
        report_error(std::string("cannot keep imgserv's socket to the device's adapter: ") +
                     std::strerror(-err));
        return -1;
    }
    ChildHandover handover;
    handover.channel_fd = g_codes.peer_fd();
    handover.tftp_fd = g_tftpSocket.get();
    handover.environment = {std::string(kClientVariable) + "=" + device_.address(),
                            served_images_entry()};
    const int rc = ::run_program(command_line, wait, handover);
    g_codes.close_peer();
    g_tftpSocket.reset();  // imgserv's now
    return rc;
}

int RealFlowOps::add_temporary_address(const char* address, const char* mask, uint32_t adapter)
{
    NetRequest r;
    r.op = NetOp::AddressAdd;
    in_addr netmask{};
    if (!address || inet_pton(AF_INET, address, &r.address) != 1)
        return -1;
    if (!mask || inet_pton(AF_INET, mask, &netmask) != 1)
        netmask.s_addr = 0xffffffffu;  // a mask that does not convert counts as all ones
    r.prefix = ipv4_prefix_length(netmask);
    r.number = kTemporaryAddressLifetimeS;
    // Once the process is ending, no tick adds it again.
    if (r.prefix < 0 || exit_cleanups_started())
        return -1;
    // The bare adapter's address is renewed and removed by its own keeper.
    if (held_for_the_adapter(address))
        return 0;
    const std::lock_guard lock(g_addedMutex);
    if (!device_chosen(device_.address()) || net_helper_choose_adapter(adapter) != 0 ||
        net_helper_request(r) != 0)
        return -1;
    g_added = r;
    g_added.op = NetOp::AddressRemove;
    g_hasAdded = true;
    return 0;
}

int RealFlowOps::remove_temporary_address()
{
    const std::lock_guard lock(g_addedMutex);
    if (!g_hasAdded)
        return 0;
    g_hasAdded = false;
    return net_helper_request(g_added) == 0 ? 0 : -1;
}

void RealFlowOps::notify_server_shutdown() { ::notify_server_shutdown(); }

bool RealFlowOps::server_ended() { return ::server_has_ended(); }

ProgressCodes* RealFlowOps::progress_codes() { return &g_codes; }

std::string missing_net_admin(const std::string& helperPath, const std::string& netreachPath)
{
    const bool helper = program_gets_capability(helperPath.c_str(), CAP_NET_ADMIN);
    const bool netreach = program_gets_capability(netreachPath.c_str(), CAP_NET_ADMIN);
    if (helper && netreach)
        return {};
    // The setcap lines name the programs as they are found here.
    std::string grant;
    if (!helper)
        grant = with_values(flow_text::kSetcapLine, {kHelperCaps, helperPath});
    if (!netreach)
        grant += std::string(grant.empty() ? "" : " and ") +
                 with_values(flow_text::kSetcapLine, {kNetreachCaps, netreachPath});
    return with_values(flow_text::kNoNetAdmin, {helper     ? "netreach"
                                                : netreach ? "lanflash-net"
                                                           : "lanflash-net and netreach",
                                                helper || netreach ? "lacks" : "lack", grant});
}

std::string RealFlowOps::missing_privileges(UpgradePath path)
{
    std::string missing;
    switch (path_row(path).needs) {
    case PathNeed::EchoSocket: {
        // The reboot is followed by ICMP echo: without a socket the images
        // would go out and the end of the reboot would never be seen.
        IcmpSocket probe;
        if (UniqueFd raw; net_helper_icmp_socket(&raw) == 0 && probe.adopt_raw(std::move(raw)) == 0)
            break;
        if (probe.open(IcmpKind::Any) != 0)
            missing += icmp_privilege_help(helper_program_path("lanflash-net"));
        break;
    }
    case PathNeed::NetAdmin: {
        missing += missing_for_serving();
        missing +=
            missing_net_admin(helper_program_path("lanflash-net"), helper_program_path("netreach"));
        break;
    }
    case PathNeed::Nothing:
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
    if (fd && bind_to_device_adapter(fd.get()) != 0)
        return {};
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
    // With the helper's conntrack table the answers to our own requests come
    // in, whatever the input chains say.
    if (g_guarded.load())
        return {};
    const std::string helperPath = helper_program_path("lanflash-net");
    // Without the capability the helper can neither read the ruleset nor let
    // anything in: the firewall may or may not be there.
    if (!program_gets_capability(helperPath.c_str(), CAP_NET_ADMIN))
        return with_values(flow_text::kFirewallMayDrop,
                           {with_values(flow_text::kSetcapLine, {kHelperCaps, helperPath})});
    // The device answers a request from a port of its own to one of ours: a
    // high port stands for the one that the transfer will have.
    constexpr uint16_t kOurReplyPort = 49152;
    std::string names;
    for (const std::string& chain : dropping_chains(device, kOurReplyPort))
        names += (names.empty() ? "" : ", ") + chain;
    return names.empty() ? std::string() : with_values(flow_text::kFirewallDropsFormat, {names});
}

void RealFlowOps::guard_own_transfers()
{
    NetRequest r;
    r.op = NetOp::ConntrackAdd;
    std::string problem;
    // Without the helper table the run goes on as before: a PC without a
    // stateful firewall needs none.
    const int rc = net_helper_request(r, &problem);
    g_guarded.store(rc == 0);
    if (rc != 0)
        report_error("no TFTP conntrack helper: " +
                     (problem.empty() ? std::string(std::strerror(-rc)) : problem));
}

std::vector<std::string> RealFlowOps::dropping_chains(const std::string& device, uint16_t port)
{
    std::vector<std::string> names;
    std::string listed;
    if (!device_chosen(device) ||
        net_helper_request(firewall_request(NetOp::FirewallDropping, {port}), &listed) != 0)
        return names;
    std::istringstream lines(listed);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            names.push_back(line);
    return names;
}

int RealFlowOps::allow_inbound(const std::string& device, const std::vector<uint16_t>& ports,
                               const std::vector<std::string>& /*chains*/)
{
    // lanflash-net finds the chains again itself: it inserts rules only
    // where its own reading of the ruleset says the device is dropped.
    std::string problem;
    if (!device_chosen(device) ||
        net_helper_request(firewall_request(NetOp::FirewallAllow, ports), &problem) != 0) {
        report_error(problem);
        return -1;
    }
    return 0;
}

void RealFlowOps::forget_device_neighbour()
{
    NetRequest r;
    r.op = NetOp::NeighbourForget;
    std::string forgotten;
    // Without the helper's capability the kernel finds out by itself, later.
    if (device_chosen(device_.address()) && net_helper_request(r, &forgotten) == 0)
        run_log("device", "neighbour entries forgotten: " + forgotten);
}
