#pragma once
// What lanflash-net allows a run to ask for. Pure: the session holds what
// the run has chosen and what the program has done for it so far.
#include <cstdint>
#include <netinet/in.h>

#include "common/net_request.h"

// The ports the device sends to: imgserv's TFTP port, netreach's discovery.
constexpr uint16_t kAllowedInboundPorts[] = {69, 61112};
// Longest life of a temporary address: if the program itself is killed,
// the kernel drops it soon after.
constexpr uint32_t kMaxAddressLifetimeS = 30;
// The one ethertype a packet socket is given for (ETH_P_ARP).
constexpr uint32_t kEtherTypeArp = 0x0806;

struct NetSession {
    bool hasDevice = false;
    in_addr device{};
    uint32_t adapter = 0;  // 0 until chosen
    // The temporary address last added, the only one a remove may name.
    bool hasAdded = false;
    in_addr added{};
    int addedPrefix = 0;
};

// 0 when the request may be carried out in this session; -EPERM when it
// asks for what a run does not need (another device or adapter, an address
// outside the device's subnet, another port), -EINVAL when it comes before
// the device or adapter it depends on was chosen, -EOPNOTSUPP for a socket
// kind not offered.
int check_net_request(const NetSession& session, const NetRequest& request);
