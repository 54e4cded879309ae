/*
 * Walks the kernel's interface list once and appends one LocalAddress for each IPv4 entry whose
 * interface still has an index. Entries that fail a check are skipped, not reported as errors.
 */
#include "common/local_addresses.h"

#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <ifaddrs.h>
#include <memory>
#include <net/if.h>
#include <netinet/in.h>

int list_local_ipv4(std::vector<LocalAddress>& out)
{
    out.clear();
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0)
        return -errno;
    // Frees the list on the later return and also when a string or the vector throws.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> list(raw, freeifaddrs);
    for (const ifaddrs* it = raw; it; it = it->ifa_next) {
        // An interface without an address is listed with a null ifa_addr.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_name)
            continue;
        LocalAddress entry;
        entry.interface = it->ifa_name;
        // An address with a label ("eth0:1") belongs to the interface before the colon.
        entry.interface = entry.interface.substr(0, entry.interface.find(':'));
        entry.index = if_nametoindex(entry.interface.c_str());
        if (entry.index == 0)
            continue;  // gone since the list was read
        char text[INET_ADDRSTRLEN] = "";
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
            continue;
        entry.text = text;
        if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET) {
            const auto* mask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask);
            entry.prefix = std::popcount(ntohl(mask->sin_addr.s_addr));
        }
        out.push_back(std::move(entry));
    }
    return 0;
}
