// The port's link and addresses through rtnetlink (libnl-route-3).
#include <cerrno>
#include <cstring>
#include <linux/neighbour.h>
#include <memory>
#include <net/if.h>
#include <net/if_arp.h>
#include <netlink/netlink.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>

#include "common/adapters.h"
#include "upgradebench/port_netns.h"

namespace {

struct SockFree {
    void operator()(nl_sock* s) const { nl_socket_free(s); }
};
struct CacheFree {
    void operator()(nl_cache* c) const { nl_cache_free(c); }
};
// Links and addresses are reference counted in libnl: put gives back one reference, and the object
// goes with the last.
struct LinkFree {
    void operator()(rtnl_link* l) const { rtnl_link_put(l); }
};
struct AddrFree {
    void operator()(nl_addr* a) const { nl_addr_put(a); }
};
using Sock = std::unique_ptr<nl_sock, SockFree>;
using Cache = std::unique_ptr<nl_cache, CacheFree>;
using Link = std::unique_ptr<rtnl_link, LinkFree>;
using Addr = std::unique_ptr<nl_addr, AddrFree>;

// libnl returns its own negative NLE_ codes, which are not errno numbers; callers of this file
// expect a negative errno. Codes not listed become -EIO.
int errno_of(int nlerr)
{
    switch (-nlerr) {
    case NLE_PERM:
        return -EPERM;
    case NLE_NOMEM:
        return -ENOMEM;
    case NLE_EXIST:
        return -EEXIST;
    case NLE_OBJ_NOTFOUND:
    case NLE_NODEV:
        return -ENODEV;
    default:
        return -EIO;
    }
}

// A netlink socket belongs to the network namespace its thread is in when it is made. So each
// operation opens its own socket, after any change of namespace, and never takes one over from
// another thread.
int connect(Sock& s)
{
    s.reset(nl_socket_alloc());
    if (!s)
        return -ENOMEM;
    const int rc = nl_connect(s.get(), NETLINK_ROUTE);
    return rc < 0 ? errno_of(rc) : 0;
}

// Changes the link called name in the current namespace as edit sets the
// change up.
template <typename Edit>
int change_link(const std::string& name, Edit edit)
{
    Sock s;
    if (int rc = connect(s); rc != 0)
        return rc;
    rtnl_link* raw = nullptr;
    if (int rc = rtnl_link_get_kernel(s.get(), 0, name.c_str(), &raw); rc < 0)
        return errno_of(rc);
    // Owned from here on, so that every later return releases it.
    const Link orig(raw);
    // Starts blank and carries only what edit sets; orig tells the kernel which link is meant.
    const Link change(rtnl_link_alloc());
    edit(change.get());
    const int rc = rtnl_link_change(s.get(), orig.get(), change.get(), 0);
    return rc < 0 ? errno_of(rc) : 0;
}

// Sets or clears IFF_UP on the link called name in the current namespace.
int set_up(const std::string& name, bool up)
{
    // Clearing needs its own call: unset_flags marks IFF_UP as a flag to change, whereas a blank
    // link with nothing set would ask for no change.
    return change_link(name, [up](rtnl_link* change) {
        if (up)
            rtnl_link_set_flags(change, IFF_UP);
        else
            rtnl_link_unset_flags(change, IFF_UP);
    });
}

int read_addresses(uint32_t ifindex, std::vector<PortAddress>& out)
{
    Sock s;
    if (int rc = connect(s); rc != 0)
        return rc;
    nl_cache* raw = nullptr;
    if (int rc = rtnl_addr_alloc_cache(s.get(), &raw); rc < 0)
        return errno_of(rc);
    const Cache cache(raw);
    // The cache holds the addresses of all links in the namespace and keeps owning them; the
    // pointers taken in the loop are borrowed and must not be put.
    for (nl_object* o = nl_cache_get_first(cache.get()); o; o = nl_cache_get_next(o)) {
        auto* a = reinterpret_cast<rtnl_addr*>(o);
        nl_addr* local = rtnl_addr_get_local(a);
        // The length test guards the copy of four bytes into an in_addr below.
        if (rtnl_addr_get_family(a) != AF_INET || rtnl_addr_get_ifindex(a) != int(ifindex) ||
            local == nullptr || nl_addr_get_len(local) != 4)
            continue;
        PortAddress p;
        std::memcpy(&p.local, nl_addr_get_binary_addr(local), 4);
        p.prefix = rtnl_addr_get_prefixlen(a);
        // Without a broadcast address the field stays INADDR_ANY, which restore_port takes as
        // none.
        if (nl_addr* b = rtnl_addr_get_broadcast(a); b && nl_addr_get_len(b) == 4)
            std::memcpy(&p.broadcast, nl_addr_get_binary_addr(b), 4);
        if (const char* label = rtnl_addr_get_label(a))
            p.label = label;
        out.push_back(p);
    }
    return 0;
}

// The first test that matches gives the reason, and the sentence is built from it, as in "wlan0 is
// a wireless adapter". problem may be null.
bool ethernet_port(const LinkRow& l, std::string* problem)
{
    const char* why = nullptr;
    if (l.arpType != ARPHRD_ETHER || (l.flags & IFF_LOOPBACK))
        why = "is no Ethernet adapter";
    else if (l.wireless)
        why = "is a wireless adapter";
    else if (l.kind == "bridge" || l.kind == "bond" || l.kind == "team")
        why = "is a bridge or a bond, not a port";
    else if (l.master != 0)
        why = "is a port of a bridge or a bond";
    if (why && problem)
        *problem = l.name + " " + why;
    return why == nullptr;
}

struct MoveArgs {
    const std::string* name;
    int toFd;
};

// in_netns takes a plain function with one pointer, so the arguments travel in MoveArgs. The -1
// tells move_link that the thread is already in the right namespace, which ends the round trip
// between the two.
int move_here(void* p)
{
    const auto* m = static_cast<MoveArgs*>(p);
    return move_link(-1, *m->name, m->toFd);
}

}  // namespace

int read_port(const std::string& name, PortOrigin& out, std::string* problem)
{
    std::vector<LinkRow> links;
    if (int rc = read_link_table(links); rc != 0) {
        if (problem)
            *problem = "cannot read the adapters (" + std::string(std::strerror(-rc)) + ")";
        return rc;
    }
    for (const LinkRow& l : links) {
        if (l.name != name)
            continue;
        if (!ethernet_port(l, problem))
            return -EINVAL;
        // Cleared first, because read_addresses appends to the list.
        out = PortOrigin{};
        out.name = name;
        out.mac = mac_text(l.mac);
        out.up = (l.flags & IFF_UP) != 0;
        out.netnsInode = current_netns_inode();
        const int rc = read_addresses(l.index, out.addresses);
        if (rc != 0 && problem)
            *problem = "cannot read the addresses of " + name;
        return rc;
    }
    if (problem)
        *problem = "there is no adapter " + name + " here";
    return -ENODEV;
}

int move_link(int fromFd, const std::string& name, int toFd)
{
    if (fromFd >= 0) {
        MoveArgs m{&name, toFd};
        // m may live on this stack, as in_netns returns only after its thread has ended. toFd
        // holds in that thread too, since threads share their file descriptors.
        return in_netns(fromFd, move_here, &m);
    }
    return change_link(name, [toFd](rtnl_link* change) { rtnl_link_set_ns_fd(change, toFd); });
}

int bring_up_in(int nsFd, const std::string& name)
{
    const std::string* n = &name;
    return in_netns(
        nsFd,
        [](void* p) {
            // The loopback link of a new namespace starts down, so it is raised along with the
            // port; if that fails, the port is not touched.
            const int rc = set_up("lo", true);
            return rc != 0 ? rc : set_up(*static_cast<const std::string*>(p), true);
        },
        const_cast<std::string*>(n));
}

// Works in the current namespace, so the port must have been moved back before. It carries on
// after a failed address, to restore as much as it can, and returns the first address error ahead
// of one from the up state.
int restore_port(const PortOrigin& o)
{
    // Looked up afresh, as an index from before the moves need not hold any more.
    const unsigned index = if_nametoindex(o.name.c_str());
    if (index == 0)
        return -ENODEV;
    Sock s;
    if (int rc = connect(s); rc != 0)
        return rc;
    int first = 0;
    for (const PortAddress& a : o.addresses) {
        rtnl_addr* raw = rtnl_addr_alloc();
        rtnl_addr_set_ifindex(raw, static_cast<int>(index));
        const Addr local(nl_addr_build(AF_INET, &a.local, 4));
        // nl_addr_build gives a four-byte address the full 32 bits; the real prefix has to be set
        // before the address is handed to raw.
        nl_addr_set_prefixlen(local.get(), a.prefix);
        rtnl_addr_set_local(raw, local.get());
        if (a.broadcast.s_addr != 0) {
            const Addr b(nl_addr_build(AF_INET, &a.broadcast, 4));
            rtnl_addr_set_broadcast(raw, b.get());
        }
        if (!a.label.empty())
            rtnl_addr_set_label(raw, a.label.c_str());
        const int rc = rtnl_addr_add(s.get(), raw, 0);
        rtnl_addr_put(raw);
        // An address that is already there counts as restored, so a second call on the same port
        // does no harm.
        if (rc < 0 && rc != -NLE_EXIST && first == 0)
            first = errno_of(rc);
    }
    const int up = set_up(o.name, o.up);
    return first != 0 ? first : up;
}

namespace {
// Carries the question in and the answer out: mac stays empty unless find_neighbour finds a usable
// entry.
struct NeighbourArgs {
    const std::string* name;
    in_addr addr;
    std::string mac;
};

int find_neighbour(void* p)
{
    auto* n = static_cast<NeighbourArgs*>(p);
    const unsigned index = if_nametoindex(n->name->c_str());
    Sock s;
    if (index == 0 || connect(s) != 0)
        return -ENODEV;
    nl_cache* raw = nullptr;
    if (rtnl_neigh_alloc_cache(s.get(), &raw) < 0)
        return -EIO;
    const Cache cache(raw);
    const Addr dst(nl_addr_build(AF_INET, &n->addr, 4));
    rtnl_neigh* neigh = rtnl_neigh_get(cache.get(), static_cast<int>(index), dst.get());
    // No entry is an ordinary result, not an error.
    if (neigh == nullptr)
        return 0;
    nl_addr* ll = rtnl_neigh_get_lladdr(neigh);
    // Only states in which the kernel holds a link address count; an entry still being resolved or
    // failed is passed over. The length must be 6 for the copy into a MacAddress.
    if (ll && nl_addr_get_len(ll) == 6 &&
        (rtnl_neigh_get_state(neigh) &
         (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP))) {
        MacAddress mac{};
        std::memcpy(mac.data(), nl_addr_get_binary_addr(ll), 6);
        n->mac = mac_text(mac);
    }
    rtnl_neigh_put(neigh);
    return 0;
}
}  // namespace

std::string neighbour_mac_in(int nsFd, const std::string& name, in_addr addr)
{
    NeighbourArgs n{&name, addr, ""};
    // The result is dropped on purpose: a failure leaves mac empty, which the caller reads as
    // unknown.
    in_netns(nsFd, find_neighbour, &n);
    return n.mac;
}
