/*
 * Reads and changes the kernel's IPv4 routes, neighbours and addresses over rtnetlink, returning
 * negative errno values on failure. Calls that reach the kernel open a socket of their own, so
 * they share no state here and need no order among themselves. Deleting routes or neighbours dumps
 * a table, picks the matching entries and removes them one by one; the address calls describe or
 * look up one address on one interface. The route query builds its message by hand, while the
 * others go through libnl.
 */
#include "common/rtnl.h"

#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <memory>
#include <netlink/addr.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <vector>

#include "common/unique_fd.h"

namespace {

// The free function is part of the type, so these pointers need none at run time. For the _put
// functions, destruction drops one reference, and the object lives on while others hold it.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Sock = std::unique_ptr<nl_sock, Deleter<nl_sock, nl_socket_free>>;
using Cache = std::unique_ptr<nl_cache, Deleter<nl_cache, nl_cache_free>>;
using Addr = std::unique_ptr<nl_addr, Deleter<nl_addr, nl_addr_put>>;
using Route = std::unique_ptr<rtnl_route, Deleter<rtnl_route, rtnl_route_put>>;
using IfAddr = std::unique_ptr<rtnl_addr, Deleter<rtnl_addr, rtnl_addr_put>>;

// libnl folds the kernel's errno into its own codes; these are the ones a
// caller can act on.
int to_errno(int nle)
{
    // Takes a code of either sign, as libnl returns errors negated. Codes without a case become
    // -EIO.
    switch (nle < 0 ? -nle : nle) {
    case 0:
        return 0;
    case NLE_PERM:
        return -EPERM;
    case NLE_NOACCESS:
        return -EACCES;
    case NLE_EXIST:
        return -EEXIST;
    case NLE_NOADDR:
        return -EADDRNOTAVAIL;
    case NLE_OBJ_NOTFOUND:
        return -ENOENT;
    case NLE_NODEV:
        return -ENODEV;
    case NLE_NOMEM:
        return -ENOMEM;
    case NLE_INVAL:
        return -EINVAL;
    case NLE_BUSY:
        return -EBUSY;
    case NLE_AGAIN:
        return -EAGAIN;
    default:
        return -EIO;
    }
}

// out receives the socket only once it is connected; on failure it stays unchanged and the new
// socket is freed.
int open_route_socket(Sock& out)
{
    Sock sock(nl_socket_alloc());
    if (!sock)
        return -ENOMEM;
    if (int rc = nl_connect(sock.get(), NETLINK_ROUTE); rc < 0)
        return to_errno(rc);
    out = std::move(sock);
    return 0;
}

// Takes the address in network byte order. Null when libnl cannot allocate it, which callers must
// check.
Addr ipv4(in_addr a, int prefix)
{
    Addr addr(nl_addr_build(AF_INET, &a, sizeof a));
    if (addr)
        nl_addr_set_prefixlen(addr.get(), prefix);
    return addr;
}

// Accepts a null address as no match. The length test ensures that memcmp reads four bytes that
// exist. The prefix length is not compared here.
bool same_ipv4(nl_addr* addr, in_addr a)
{
    return addr && nl_addr_get_family(addr) == AF_INET && nl_addr_get_len(addr) == sizeof a &&
           std::memcmp(nl_addr_get_binary_addr(addr), &a, sizeof a) == 0;
}

// Collects the objects of cache that keep matches, holding a reference to
// each, so that deleting them does not walk a list that changes.
template <typename T, typename Keep>
std::vector<std::unique_ptr<T, void (*)(T*)>> pick(nl_cache* cache, Keep keep)
{
    std::vector<std::unique_ptr<T, void (*)(T*)>> out;
    for (nl_object* o = nl_cache_get_first(cache); o; o = nl_cache_get_next(o)) {
        T* item = reinterpret_cast<T*>(o);
        if (!keep(item))
            continue;
        // This reference keeps the item alive independently of the cache; the deleter on the next
        // line gives it back.
        nl_object_get(o);
        out.emplace_back(item, [](T* p) { nl_object_put(reinterpret_cast<nl_object*>(p)); });
    }
    return out;
}

// Finds address/prefix on ifindex in a fresh dump; *found gets a reference.
int lookup_address(nl_sock* sock, uint32_t ifindex, in_addr address, int prefix, IfAddr* found)
{
    nl_cache* raw = nullptr;
    if (int rc = rtnl_addr_alloc_cache(sock, &raw); rc < 0)
        return to_errno(rc);
    const Cache cache(raw);
    auto hits = pick<rtnl_addr>(raw, [&](rtnl_addr* a) {
        return rtnl_addr_get_family(a) == AF_INET &&
               static_cast<uint32_t>(rtnl_addr_get_ifindex(a)) == ifindex &&
               rtnl_addr_get_prefixlen(a) == prefix && same_ipv4(rtnl_addr_get_local(a), address);
    });
    // No match is not an error: the result is still 0, and the caller tells by *found being unset.
    if (!hits.empty()) {
        // A second reference for *found, because hits drops its own when the function returns.
        nl_object_get(reinterpret_cast<nl_object*>(hits.front().get()));
        found->reset(hits.front().get());
    }
    return 0;
}

// Holds what identifies an address: interface, local address and prefix. Null covers both a failed
// allocation and a refusal by libnl; both callers report it as -ENOMEM.
IfAddr address_object(uint32_t ifindex, in_addr address, int prefix)
{
    IfAddr obj(rtnl_addr_alloc());
    Addr local = ipv4(address, prefix);
    if (!obj || !local)
        return nullptr;
    rtnl_addr_set_family(obj.get(), AF_INET);
    rtnl_addr_set_ifindex(obj.get(), static_cast<int>(ifindex));
    if (rtnl_addr_set_local(obj.get(), local.get()) < 0)
        return nullptr;
    rtnl_addr_set_prefixlen(obj.get(), prefix);
    return obj;
}

// Reads a table, then deletes the entries that keep matches, in the
// kernel's order, until one deletion is refused. The number deleted, or a
// negative errno.
template <typename T, typename Dump, typename Keep>
int delete_matching(Dump dump, Keep keep, int (*remove)(nl_sock*, T*, int))
{
    Sock sock;
    if (int rc = open_route_socket(sock); rc < 0)
        return rc;
    nl_cache* raw = nullptr;
    if (int rc = dump(sock.get(), &raw); rc < 0)
        return to_errno(rc);
    const Cache cache(raw);
    int deleted = 0;
    for (auto& item : pick<T>(raw, keep)) {
        // Entries removed before a refusal stay removed, and the errno then replaces their count.
        // A caller cannot take an error to mean that nothing changed.
        if (int rc = remove(sock.get(), item.get(), 0); rc < 0)
            return to_errno(rc);
        ++deleted;
    }
    return deleted;
}

}  // namespace

// Removes host routes (/32) to dst from the main table, on whatever interface, but only those
// marked with protocol, so that routes of other owners stay. Returns the number deleted, 0 when
// there were none.
int rtnl_delete_routes_to(in_addr dst, uint8_t protocol)
{
    return delete_matching<rtnl_route>(
        [](nl_sock* sock, nl_cache** cache) {
            return rtnl_route_alloc_cache(sock, AF_INET, 0, cache);
        },
        [&](rtnl_route* r) {
            nl_addr* to = rtnl_route_get_dst(r);
            // same_ipv4 must come before the prefix test, since it is what rules out a null
            // destination.
            return rtnl_route_get_table(r) == RT_TABLE_MAIN && same_ipv4(to, dst) &&
                   nl_addr_get_prefixlen(to) == 32 && rtnl_route_get_protocol(r) == protocol;
        },
        rtnl_route_delete);
}

// Forgets what was learnt about dst on whatever interface. Entries set as permanent are kept.
// Returns the number deleted.
int rtnl_delete_neighbours_of(in_addr dst)
{
    return delete_matching<rtnl_neigh>(
        rtnl_neigh_alloc_cache,
        [&](rtnl_neigh* n) {
            return rtnl_neigh_get_family(n) == AF_INET && same_ipv4(rtnl_neigh_get_dst(n), dst) &&
                   (rtnl_neigh_get_state(n) & NUD_PERMANENT) == 0;
        },
        rtnl_neigh_delete);
}

int rtnl_set_route(in_addr dst, int prefix, in_addr gateway, uint32_t ifindex, uint32_t metric,
                   uint8_t protocol)
{
    Sock sock;
    if (int rc = open_route_socket(sock); rc < 0)
        return rc;
    Route route(rtnl_route_alloc());
    Addr dest = ipv4(dst, prefix);
    // A plain pointer, because ownership passes to the route further down. Until then an early
    // return has to free it by hand, and after that it must not.
    rtnl_nexthop* hop = rtnl_route_nh_alloc();
    if (!route || !dest || !hop) {
        if (hop)
            rtnl_route_nh_free(hop);
        return -ENOMEM;
    }
    rtnl_route_set_family(route.get(), AF_INET);
    rtnl_route_set_table(route.get(), RT_TABLE_MAIN);
    rtnl_route_set_type(route.get(), RTN_UNICAST);
    // Without a gateway the destination is on the link itself, which is link scope; a route
    // through a router has universe scope.
    const bool onLink = gateway.s_addr == htonl(INADDR_ANY);
    rtnl_route_set_scope(route.get(), onLink ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
    rtnl_route_set_protocol(route.get(), protocol);
    rtnl_route_set_priority(route.get(), metric);
    if (int rc = rtnl_route_set_dst(route.get(), dest.get()); rc < 0) {
        rtnl_route_nh_free(hop);
        return to_errno(rc);
    }
    rtnl_route_nh_set_ifindex(hop, static_cast<int>(ifindex));
    if (!onLink) {
        Addr via = ipv4(gateway, 32);
        if (!via) {
            rtnl_route_nh_free(hop);
            return -ENOMEM;
        }
        rtnl_route_nh_set_gateway(hop, via.get());  // takes its own reference
    }
    rtnl_route_add_nexthop(route.get(), hop);  // the route owns it now
    // NLM_F_EXCL makes the kernel refuse with -EEXIST when a route to the same prefix with the
    // same metric exists, instead of replacing it.
    return to_errno(rtnl_route_add(sock.get(), route.get(), NLM_F_EXCL));
}

// Returns 0 to 32, or -1 for a mask whose one bits are not contiguous from the top.
int ipv4_prefix_length(in_addr mask)
{
    const uint32_t hostBits = ~ntohl(mask.s_addr);
    if ((hostBits & (hostBits + 1)) != 0)
        return -1;
    return std::popcount(ntohl(mask.s_addr));
}

// Returns 0 also when the address is absent; out->present tells the two apart. *out is reset
// first, so it holds no old values after an error.
int rtnl_find_address(uint32_t ifindex, in_addr address, int prefix, AddressState* out)
{
    *out = AddressState{};
    Sock sock;
    if (int rc = open_route_socket(sock); rc < 0)
        return rc;
    IfAddr found;
    if (int rc = lookup_address(sock.get(), ifindex, address, prefix, &found); rc < 0)
        return rc;
    if (found) {
        out->present = true;
        out->permanent = (rtnl_addr_get_flags(found.get()) & IFA_F_PERMANENT) != 0;
        out->valid_lifetime = rtnl_addr_get_valid_lifetime(found.get());
        out->created = rtnl_addr_get_create_time(found.get());
        out->updated = rtnl_addr_get_last_update_time(found.get());
    }
    return 0;
}

// Without renew an address already there is refused with -EEXIST; with it, the existing entry gets
// the new lifetime.
int rtnl_add_address(uint32_t ifindex, in_addr address, int prefix, uint32_t lifetime_s, bool renew)
{
    Sock sock;
    if (int rc = open_route_socket(sock); rc < 0)
        return rc;
    IfAddr obj = address_object(ifindex, address, prefix);
    if (!obj)
        return -ENOMEM;
    if (prefix < 31) {
        const uint32_t host = prefix == 0 ? 0xffffffffu : (0xffffffffu >> prefix);
        const in_addr bcast{htonl(ntohl(address.s_addr) | host)};
        Addr b = ipv4(bcast, 32);
        if (!b || rtnl_addr_set_broadcast(obj.get(), b.get()) < 0)
            return -ENOMEM;
    }
    // Both lifetimes are equal, so the address stays preferred until it expires.
    rtnl_addr_set_valid_lifetime(obj.get(), lifetime_s);
    rtnl_addr_set_preferred_lifetime(obj.get(), lifetime_s);
    return to_errno(rtnl_addr_add(sock.get(), obj.get(), renew ? NLM_F_REPLACE : NLM_F_EXCL));
}

// Needs the same interface, address and prefix as when adding; broadcast and lifetimes play no
// part in naming the entry.
int rtnl_delete_address(uint32_t ifindex, in_addr address, int prefix)
{
    Sock sock;
    if (int rc = open_route_socket(sock); rc < 0)
        return rc;
    IfAddr obj = address_object(ifindex, address, prefix);
    if (!obj)
        return -ENOMEM;
    return to_errno(rtnl_addr_delete(sock.get(), obj.get(), 0));
}

// Asks the kernel which route it would use for dst and reports its type, protocol, prefix,
// interface and whether a gateway is involved.
int rtnl_route_to(in_addr dst, RouteTo* out)
{
    *out = RouteTo{};
    const UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd)
        return -errno;
    // Laid out as the message itself: 16 bytes of header, 12 of rtmsg, then one attribute of 4 + 4
    // bytes. The members need no padding between them, so sizeof request, 36, is also the message
    // length.
    struct {
        nlmsghdr header;
        rtmsg route;
        rtattr attr;
        in_addr address;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    // The table entry that matched, with its owner, not a cloned result.
    request.route.rtm_flags = RTM_F_FIB_MATCH;
    request.attr.rta_len = RTA_LENGTH(sizeof dst);
    request.attr.rta_type = RTA_DST;
    request.address = dst;
    // A port id of 0, left by the zero initialisation, addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return -errno;
    // Aligned because the bytes are read in place as an nlmsghdr.
    alignas(nlmsghdr) char reply[4096];
    const ssize_t n = ::recv(fd.get(), reply, sizeof reply, 0);
    if (n < 0)
        return -errno;
    const auto* h = reinterpret_cast<const nlmsghdr*>(reply);
    if (!NLMSG_OK(h, static_cast<uint32_t>(n)))
        return -EIO;
    if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // The kernel's error is already a negative errno. Zero would be a plain acknowledgement,
        // which carries no route, so it counts as a failure.
        return e->error < 0 ? e->error : -EIO;
    }
    if (h->nlmsg_type != RTM_NEWROUTE)
        return -EIO;
    const auto* r = static_cast<const rtmsg*>(NLMSG_DATA(h));
    out->type = r->rtm_type;
    out->protocol = r->rtm_protocol;
    // The prefix of the matching table entry, not of the query: 24 for a /24 route, 0 for a
    // default route.
    out->prefix = r->rtm_dst_len;
    int left = static_cast<int>(RTM_PAYLOAD(h));
    // RTA_NEXT also reduces left, and RTA_OK ends the walk when the rest cannot hold a whole
    // attribute.
    for (const rtattr* a = RTM_RTA(r); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(uint32_t))
            std::memcpy(&out->ifindex, RTA_DATA(a), sizeof(uint32_t));
        // A route of several next hops is taken as through a router.
        else if (a->rta_type == RTA_GATEWAY || a->rta_type == RTA_VIA ||
                 a->rta_type == RTA_MULTIPATH)
            out->gateway = true;
    }
    return 0;
}
