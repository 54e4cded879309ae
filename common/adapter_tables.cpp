// The link, address and neighbour tables read by rtnetlink dumps: requests
// that any user may make.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/socket.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

#include "common/adapters.h"

namespace {

struct SockFree {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheFree {
    void operator()(nl_cache* c) const { nl_cache_free(c); }
};
using Sock = std::unique_ptr<nl_sock, SockFree>;
using Cache = std::unique_ptr<nl_cache, CacheFree>;

// A dump of one table. A libnl code comes back as -EIO, but for the few a
// caller can tell apart.
template <typename Alloc>
int dump(Alloc alloc, Cache& out)
{
    // The socket lives only for this call. That is enough, because the cache is filled before the
    // return and callers then walk it in memory.
    Sock sock(nl_socket_alloc());
    if (!sock)
        return -ENOMEM;
    nl_cache* raw = nullptr;
    int rc = nl_connect(sock.get(), NETLINK_ROUTE);
    if (rc >= 0)
        rc = alloc(sock.get(), &raw);
    if (rc < 0)
        return rc == -NLE_NOMEM ? -ENOMEM : rc == -NLE_PERM ? -EPERM : -EIO;
    // out takes ownership only after success; on every error path it stays as it was.
    out.reset(raw);
    return 0;
}

bool is_wireless(const char* name)
{
    // The kernel shows a wireless adapter by these entries; rtnetlink's
    // dump does not say it.
    struct stat st {};
    const std::string base = std::string("/sys/class/net/") + name;
    return stat((base + "/wireless").c_str(), &st) == 0 ||
           stat((base + "/phy80211").c_str(), &st) == 0;
}

template <typename T>
T* as(nl_object* o)
{
    // libnl's route objects all begin with the nl_object header, so the cast holds as long as T is
    // the type kept in the cache being walked.
    return reinterpret_cast<T*>(o);
}

}  // namespace

int read_link_table(std::vector<LinkRow>& out)
{
    out.clear();
    Cache cache;
    // The link call takes an address family as well, so the lambda fixes it to AF_UNSPEC and gives
    // dump the two-argument form it calls.
    if (int rc = dump(
            [](nl_sock* s, nl_cache** c) { return rtnl_link_alloc_cache(s, AF_UNSPEC, c); }, cache);
        rc < 0)
        return rc;
    for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
        rtnl_link* link = as<rtnl_link>(o);
        LinkRow row;
        row.index = static_cast<uint32_t>(rtnl_link_get_ifindex(link));
        row.name = rtnl_link_get_name(link) ? rtnl_link_get_name(link) : "";
        row.flags = rtnl_link_get_flags(link);
        row.arpType = rtnl_link_get_arptype(link);
        // A negative master is clamped to 0, the value for none; cast as it is, -1 would become
        // index 4294967295.
        row.master = static_cast<uint32_t>(std::max(rtnl_link_get_master(link), 0));
        if (const char* kind = rtnl_link_get_type(link))
            row.kind = kind;
        row.wireless = is_wireless(row.name.c_str());
        nl_addr* ll = rtnl_link_get_addr(link);
        // Hardware addresses need not be six bytes long (InfiniBand has 20). Such a link keeps the
        // all-zero mac, and the check keeps the copy inside the array.
        if (ll && nl_addr_get_len(ll) == row.mac.size())
            std::memcpy(row.mac.data(), nl_addr_get_binary_addr(ll), row.mac.size());
        out.push_back(std::move(row));
    }
    return 0;
}

int read_address_table(std::vector<AddressRow>& out)
{
    out.clear();
    Cache cache;
    if (int rc = dump(rtnl_addr_alloc_cache, cache); rc < 0)
        return rc;
    for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
        rtnl_addr* a = as<rtnl_addr>(o);
        nl_addr* local = rtnl_addr_get_local(a);
        // The dump brings the addresses of every family. IPv6 rows are dropped here, and the
        // length check guards the four-byte copy below.
        if (rtnl_addr_get_family(a) != AF_INET || !local || nl_addr_get_len(local) != 4)
            continue;
        AddressRow row;
        row.index = static_cast<uint32_t>(rtnl_addr_get_ifindex(a));
        // The bytes are copied in network order, as in_addr holds them; readers use ntohl before
        // they mask.
        std::memcpy(&row.address, nl_addr_get_binary_addr(local), 4);
        row.prefix = rtnl_addr_get_prefixlen(a);
        out.push_back(row);
    }
    return 0;
}

int list_candidates(std::vector<Adapter>& out)
{
    out.clear();
    std::vector<LinkRow> links;
    std::vector<AddressRow> addresses;
    // The tables come from two separate dumps, not one snapshot. An address whose link is missing
    // from the first table simply matches no adapter. When either dump fails, out stays empty.
    if (int rc = read_link_table(links); rc < 0)
        return rc;
    if (int rc = read_address_table(addresses); rc < 0)
        return rc;
    out = pick_candidates(links, addresses);
    return 0;
}

int neighbour_state(uint32_t ifindex, in_addr dst)
{
    Cache cache;
    if (int rc = dump(rtnl_neigh_alloc_cache, cache); rc < 0)
        return rc;
    for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
        rtnl_neigh* n = as<rtnl_neigh>(o);
        nl_addr* to = rtnl_neigh_get_dst(n);
        // The adapter index is compared as well as the address, since the same IPv4 address can
        // have an entry on several adapters. dst is in network order, like the bytes it is
        // compared with.
        if (rtnl_neigh_get_family(n) == AF_INET &&
            static_cast<uint32_t>(rtnl_neigh_get_ifindex(n)) == ifindex && to &&
            nl_addr_get_len(to) == 4 && std::memcmp(nl_addr_get_binary_addr(to), &dst, 4) == 0)
            return rtnl_neigh_get_state(n);
    }
    return 0;
}
