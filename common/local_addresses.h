#pragma once
// The IPv4 addresses of this host's interfaces, in the order getifaddrs
// gives them: interface by interface, and within one interface in the order
// the kernel keeps them.
#include <cstdint>
#include <string>
#include <vector>

struct LocalAddress {
    std::string interface;  // without an alias label (":1")
    uint32_t index = 0;     // interface index
    std::string text;       // dotted decimal
    int prefix = 32;        // length of the subnet mask
};

// Fills out (replacing its content). 0, or -errno when the list cannot be read.
int list_local_ipv4(std::vector<LocalAddress>& out);
