#include "upgrade/localnet/temporary_address.h"

#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <vector>

#include "common/capability.h"
#include "common/rtnl.h"
#include "upgrade/core/exit_cleanup.h"

std::atomic<uint32_t> g_addressContext{0};

namespace {

// An address this process added and has not removed, with the kernel's
// stamps of the entry as our last add left it.
struct Added {
    uint32_t context;
    uint32_t ifindex;
    in_addr address;
    int prefix;
    uint32_t created = 0;
    uint32_t updated = 0;
};

// Adds come from the dialog's timer, the exit cleanup from whichever thread
// ends the process: the list and the kernel calls are taken one at a time.
std::mutex g_mutex;
std::vector<Added> g_added;
uint32_t g_lastContext = 0;
std::atomic<uint32_t> g_lifetime{kTemporaryAddressLifetimeS};

Added* find_added(uint32_t ifindex, in_addr address, int prefix)
{
    for (Added& a : g_added)
        if (a.ifindex == ifindex && a.address.s_addr == address.s_addr && a.prefix == prefix)
            return &a;
    return nullptr;
}

// Whether the kernel's entry is still the one our last add left: not made
// permanent, not deleted and added again (a DHCP client's), not changed by
// anyone since. Only such an entry is ours to renew or delete.
bool still_ours(const Added& a, const AddressState& state)
{
    return state.present && !state.permanent && state.created == a.created &&
           state.updated == a.updated;
}

// Records the stamps of the entry our add has just made or renewed.
int note_stamps(Added& a)
{
    AddressState state;
    if (int rc = rtnl_find_address(a.ifindex, a.address, a.prefix, &state); rc < 0)
        return rc;
    if (!state.present)
        return -EADDRNOTAVAIL;
    a.created = state.created;
    a.updated = state.updated;
    return 0;
}

// Deletes an address of ours, unless the kernel's entry has since become
// someone else's. 0 or -errno.
int delete_added(const Added& a)
{
    AddressState state;
    if (int rc = rtnl_find_address(a.ifindex, a.address, a.prefix, &state); rc < 0)
        return rc;
    if (!state.present)
        return -EADDRNOTAVAIL;
    if (!still_ours(a, state))
        return -EPERM;
    return rtnl_delete_address(a.ifindex, a.address, a.prefix);
}

void remove_all_added()
{
    const std::lock_guard lock(g_mutex);
    for (const Added& a : g_added)
        delete_added(a);
    g_added.clear();
}

}  // namespace

int32_t os_generation() { return has_capability(CAP_NET_ADMIN) ? 1 : 0; }

void set_temporary_address_lifetime(uint32_t seconds) { g_lifetime.store(seconds); }

int add_temporary_address(const char* address, const char* mask, uint32_t interface_index)
{
    if (os_generation() == 0)
        return 0;
    in_addr addr{}, netmask{};
    if (!address || inet_pton(AF_INET, address, &addr) != 1)
        return -1;
    if (!mask || inet_pton(AF_INET, mask, &netmask) != 1)
        netmask.s_addr = 0xffffffffu;  // a mask that does not convert counts as all ones
    const int prefix = ipv4_prefix_length(netmask);
    if (prefix < 0)
        return -1;
    // Registered before the address exists, outside our lock (the cleanup
    // takes it): whatever ends the process after the add finds it.
    register_exit_cleanup(remove_all_added);
    const std::lock_guard lock(g_mutex);
    if (exit_cleanups_started())
        return -1;
    const uint32_t lifetime = g_lifetime.load();
    if (Added* ours = find_added(interface_index, addr, prefix)) {
        AddressState state;
        if (rtnl_find_address(interface_index, addr, prefix, &state) < 0)
            return -1;
        if (state.present && !still_ours(*ours, state)) {
            // Given a life of its own since, or someone else's entry now:
            // no longer ours to renew or remove.
            *ours = g_added.back();
            g_added.pop_back();
            return -1;
        }
        // Gone (expired): added afresh, exclusively, like a first add.
        if (rtnl_add_address(interface_index, addr, prefix, lifetime, state.present) < 0 ||
            note_stamps(*ours) < 0)
            return -1;
        g_addressContext.store(ours->context);
        return 0;
    }
    // Exclusive: an address the interface already has stays untouched.
    if (rtnl_add_address(interface_index, addr, prefix, lifetime, false) < 0)
        return -1;
    Added added{++g_lastContext, interface_index, addr, prefix};
    // Without its stamps it could never be told from another's: not kept.
    if (note_stamps(added) < 0) {
        rtnl_delete_address(interface_index, addr, prefix);
        return -1;
    }
    g_added.push_back(added);
    g_addressContext.store(g_lastContext);
    return 0;
}

int remove_temporary_address()
{
    if (os_generation() == 0)
        return 0;
    const uint32_t context = g_addressContext.load();
    if (context == 0)
        return 0;
    const std::lock_guard lock(g_mutex);
    for (auto it = g_added.begin(); it != g_added.end(); ++it)
        if (it->context == context) {
            const int rc = delete_added(*it);
            g_added.erase(it);
            return rc == 0 ? 0 : -1;
        }
    return -1;
}
