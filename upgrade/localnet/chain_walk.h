#pragma once
// Whether an input filter of the PC's nftables ruleset (ruleset.h) would
// drop a new UDP datagram from the device. Pure functions.
#include <cstdint>
#include <string>
#include <vector>

#include "upgrade/localnet/ruleset.h"

// A new UDP datagram that the device sends to this PC.
struct InboundDatagram {
    uint32_t source = 0;  // IPv4 address, host byte order
    uint16_t port = 0;    // destination port
};

// A chain by its full name, as nft commands take it.
struct ChainRef {
    std::string family, table, chain;
};

// The input filter base chains (families ip and inet) that would drop the
// datagram. A chain is read from its head: a rule whose every match is
// known to hold for the datagram ends the walk with its verdict (jumps and
// gotos followed); a drop or reject whose matches might hold counts as a
// drop; an accept whose matches might not hold does not count; the end of
// the chain gives its policy. So a chain is rather taken for dropping than
// for letting through: the person is then asked once more than needed,
// never once too few.
std::vector<ChainRef> dropping_input_chains(const std::vector<RulesetTable>& ruleset,
                                            const InboundDatagram& datagram);
