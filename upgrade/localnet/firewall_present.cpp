#include "upgrade/localnet/firewall_present.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "common/unique_fd.h"
#include "common/unique_file.h"

namespace {

// A dump of a namespace without tables is one message; one with tables
// says so in its first.
constexpr int kReadsMax = 16;

// Some table listed in /proc/net/ip_tables_names: the legacy iptables
// filter whatever nftables holds. No file: its module is not loaded.
bool legacy_tables_listed()
{
    const UniqueFile names(std::fopen("/proc/net/ip_tables_names", "re"));
    return names && std::fgetc(names.get()) != EOF;
}

// 1 when the kernel lists an nftables table, 0 when it lists none (or
// has no nftables at all), -1 when its answer cannot be had.
// NLMSG_OK with len kept signed: NLMSG_NEXT may take it below zero after
// an unaligned last message, which ends the walk.
bool message_fits(const nlmsghdr* h, int len)
{
    return len >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
           h->nlmsg_len <= static_cast<uint32_t>(len);
}

int nft_tables_listed()
{
    const UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER));
    if (!fd)
        return -1;
    const timeval wait{1, 0};
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        nfgenmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = (NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_GETTABLE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.nfgen_family = AF_UNSPEC;
    request.body.version = NFNETLINK_V0;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return -1;
    alignas(nlmsghdr) char buffer[8192];
    for (int reads = 0; reads < kReadsMax; ++reads) {
        const ssize_t n = recv(fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        int len = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); message_fits(h, len);
             h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == ((NFNL_SUBSYS_NFTABLES << 8) | NFT_MSG_NEWTABLE))
                return 1;
            if (h->nlmsg_type == NLMSG_DONE)
                return 0;
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // No nftables in this kernel: nothing of it filters.
                return e->error == -EOPNOTSUPP || e->error == -ENOENT ? 0 : -1;
            }
        }
    }
    return -1;
}

}  // namespace

bool firewall_present() { return legacy_tables_listed() || nft_tables_listed() != 0; }
