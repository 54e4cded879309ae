/*
 * Turns address texts into changes of the kernel's route and neighbour tables, and keeps the
 * result file. A step converts its texts first, so a bad one stops it before the kernel is asked.
 * Routes are written and deleted under one protocol mark, which ties the deletes to what was added
 * here. The result file serves both ways: expected_device_address has to read it before
 * write_result_file replaces its content.
 */
#include "netreach/route_repair.h"

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/local_addresses.h"
#include "common/replace_file.h"
#include "common/rtnl.h"
#include "common/state_dir.h"
#include "common/stop.h"
#include "common/unique_fd.h"

namespace {

bool to_address(const char* text, in_addr* out)
{
    // A null text counts as one that does not convert, and inet_pton takes no trailing characters.
    return text && inet_pton(AF_INET, text, out) == 1;
}

// Index of the interface that carries address; 0 when none does, -1 when the
// list cannot be read.
int64_t interface_of(in_addr address)
{
    std::vector<LocalAddress> list;
    if (list_local_ipv4(list) != 0)
        return -1;
    for (const LocalAddress& entry : list) {
        in_addr a{};
        if (to_address(entry.text.c_str(), &a) && a.s_addr == address.s_addr)
            return entry.index;
    }
    return 0;
}

// The file's first bytes, at most enough for an address and a line more.
std::string read_small_file(const std::string& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        return "";
    // Longer than an address on purpose: an overlong file must still show as 16 bytes or more to
    // be turned down.
    char buf[64];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}
}  // namespace

void delete_device_routes(const char* device)
{
    in_addr dst{};
    if (to_address(device, &dst))
        rtnl_delete_routes_to(dst, kNetreachRouteProtocol);
}

void delete_device_arp_entry(const char* device)
{
    in_addr dst{};
    if (to_address(device, &dst))
        rtnl_delete_neighbours_of(dst);
}

void add_route_by_command(const char* device, const char* local)
{
    in_addr dst{}, src{};
    if (!to_address(device, &dst) || !to_address(local, &src))
        return;
    // 0 and -1 both end here without a route.
    const int64_t index = interface_of(src);
    if (index > 0)
        rtnl_set_route(dst, 32, in_addr{htonl(INADDR_ANY)}, static_cast<uint32_t>(index), 1,
                       kNetreachRouteProtocol);
}

int set_host_route(const char* destination, const char* mask, const char* next_hop,
                   const char* interface_address, uint32_t metric)
{
    in_addr dst{}, netmask{}, hop{}, local{};
    if (!to_address(destination, &dst) || !to_address(mask, &netmask) ||
        !to_address(next_hop, &hop))
        return 0;
    const int prefix = ipv4_prefix_length(netmask);
    if (prefix < 0 || (dst.s_addr & ~netmask.s_addr) != 0)
        return 0;
    if (!to_address(interface_address, &local))
        return 0;
    const int64_t index = interface_of(local);
    // Tested before the cast below, which would turn -1 into interface 4294967295.
    if (index < 0)
        return 1;
    if (index == 0)
        return 0;
    // A next hop equal to the destination means the destination is on the link.
    const in_addr gateway{hop.s_addr == dst.s_addr ? htonl(INADDR_ANY) : hop.s_addr};
    return rtnl_set_route(dst, prefix, gateway, static_cast<uint32_t>(index), metric,
                          kNetreachRouteProtocol) == 0
               ? 1
               : 0;
}

int write_result_file(const char* device, const char* local)
{
    if (std::strlen(device) >= 100)
        return -1;
    if (ensure_state_dir() != 0)
        return -1;
    const std::string content = std::string(device) + "\n" + local;
    return replace_file(state_file_path(kResultFileName), content.data(), content.size(), 0644) == 0
               ? 0
               : -1;
}

std::string expected_device_address()
{
    const std::string content = read_small_file(state_file_path(kResultFileName));
    in_addr a{};
    if (content.empty() || content.size() >= 16 || !to_address(content.c_str(), &a))
        return "";
    return content;
}

void pump_messages(uint32_t ms) { sleep_unless_stopped(ms); }
